// The package tree of the package-with-faults workspace: the shared package
// model with this workspace's own records, a Z-value layer as a surface's
// kind 1 layer and a stratum that holds the stratum of the last calculation,
// and the insertion places the structure editor offers next to a member.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Owned.h"
#include "engine_gen1/problems/Stratum.h"
#include "workspaces/package/tree/PackageTree.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"

namespace PackageFaults {

using PackageModel::kNestedMember;
using PackageModel::kPinchOutLayer;
using PackageModel::kSimilarityLayer;
using PackageModel::kStratumMember;
using PackageModel::kSurfaceMember;
using PackageModel::kValueLayer;
using PackageModel::NestedPackage;
using PackageModel::PackageItem;
using PackageModel::PackagePath;
using PackageModel::PackageSurface;
using PackageModel::PathStep;
using PackageModel::PinchOutLink;
using PackageModel::SimilarityLink;
using PackageModel::SurfaceLayer;
using PackageModel::SurfaceLayerArray;
using FaultPanels::ZValueLayer;

// "Отметки Z" of this workspace's surfaces.
struct ZLayerRecord final : PackageModel::LayerRecord {
    ZValueLayer layer;
    explicit ZLayerRecord(ZValueLayer l) : layer(std::move(l)) {}
    std::unique_ptr<PackageModel::LayerRecord> Clone() const override { return std::make_unique<ZLayerRecord>(*this); }
};

// A stratum member; `computed` is the stratum of the last calculation that
// made one (null before). A copy copies the stratum.
struct FaultStratum final : PackageModel::StratumRecord {
    KVS::Owned<TSRO::TsroStratum> computed;

    FaultStratum() = default;
    explicit FaultStratum(std::u16string n) { name = std::move(n); }
    FaultStratum(const FaultStratum& other);
    std::unique_ptr<PackageModel::StratumRecord> Clone() const override
    {
        return std::make_unique<FaultStratum>(*this);
    }
};

SurfaceLayer MakeZLayer(ZValueLayer layer);
// The Z-value layer of a kind 1 layer of this workspace; null otherwise.
const ZValueLayer* ZLayerOf(const SurfaceLayer& layer) noexcept;
PackageItem MakeStratum(std::u16string name);
// The stratum record of a stratum member of this workspace; null otherwise.
FaultStratum* StratumOf(const PackageItem& item) noexcept;

} // namespace PackageFaults
