// The package workspace's part of the package tree: its interlayer, the
// name its values layers start with, the captions of its similarity links,
// its words for a surface's neighbours, the surface parameters of a level as
// its pages edit them, and the task record the tree is computed from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/TaskInputs.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/package/tree/PackageTree.h"

class TemplateStore;

namespace Package {

using PackageModel::CheckedName;
using PackageModel::kNameLimit;
using PackageModel::kNestedMember;
using PackageModel::kSimilarityLayer;
using PackageModel::kStratumMember;
using PackageModel::kSurfaceMember;
using PackageModel::kValueLayer;
using PackageModel::NestedPackage;
using PackageModel::PackageItem;
using PackageModel::PackagePath;
using PackageModel::PackageSurface;
using PackageModel::PathStep;
using PackageModel::SimilarityCandidate;
using PackageModel::SimilarityLink;
using PackageModel::SurfaceLayer;
using PackageModel::SurfaceLayerArray;
using PackageModel::TreeHandle;
using PackageModel::ValueLayerData;
using PackageModel::ValuePoint;

// "Прослойка +" adds one; nothing in the workspace edits or reads more of it
// than its name.
struct Interlayer final : PackageModel::StratumRecord {
    Interlayer() { name = u"прослойка"; }
    std::unique_ptr<PackageModel::StratumRecord> Clone() const override { return std::make_unique<Interlayer>(*this); }
};
PackageItem MakeInterlayer();

// A new values layer: "значения в точках", no points, weight 1, not exact.
ValueLayerData NewValuesLayer();

// The row text of a similarity link, never longer than kCaptionLimit
// characters: a name that would push the weight out is cut and marked "…".
constexpr size_t kCaptionLimit = 191;
std::u16string SimilarityCaption(std::u16string_view name, float weight);

// The previous surface of this workspace is the nearest one below, the next
// the nearest above. skipSelf: the path names an existing surface, not an
// insertion point.
inline const PackageSurface* FindPreviousSurface(const PackagePath& path, bool skipSelf)
{
    return skipSelf ? path.SurfaceBelow() : path.SurfaceBelowInsertion();
}
inline const PackageSurface* FindNextSurface(const PackagePath& path) { return path.SurfaceAbove(); }

// The surface parameters of a package level.
struct SurfaceParams {
    std::u16string templateName; // empty: the rule of the grid step
    float weight = 1.0f;
    float angle = 0.0f; // degrees
    float power = 1.0f;
};
SurfaceParams ParamsOf(const NestedPackage& package);
void SetParams(NestedPackage& package, const SurfaceParams& params);

struct Rift {
    std::u16string name;
    std::vector<RiftSegmentF> segments;
    float coherence = 0.0f;
};

struct BuildOptions {
    bool useAvx = true;
};

// The task record of the package: the grid, the rifts with their weights
// and the tree of members. The caller owns the record's arrays (free them
// with RiftPackageInputF::DestroyMembers); on an exception nothing leaks.
// KVS::EOverflow for a template name longer than any the store keeps.
void BuildTaskInput(const CellsInfo& cells, const NestedPackage& root, const std::vector<Rift>& rifts,
                    const TemplateStore& store, const BuildOptions& options, RiftPackageInputF& record);

} // namespace Package
