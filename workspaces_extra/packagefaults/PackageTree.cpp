/*
 * Wraps this workspace's Z layers and strata in the shared package model's records and gets them
 * back out. The getters test the kind and then the record's real type, giving null on a mismatch.
 */
#include "workspaces_extra/packagefaults/PackageTree.h"

namespace PackageFaults {

// Copies the computed stratum itself, so a cloned tree shares no result with its source; null
// stays null.
FaultStratum::FaultStratum(const FaultStratum& other)
    : PackageModel::StratumRecord(other),
      computed(other.computed ? KVS::MakeOwned<TSRO::TsroStratum>(*other.computed) : nullptr)
{
}

SurfaceLayer MakeZLayer(ZValueLayer layer)
{
    return SurfaceLayer(kValueLayer, std::make_unique<ZLayerRecord>(std::move(layer)));
}

const ZValueLayer* ZLayerOf(const SurfaceLayer& layer) noexcept
{
    if (layer.kind != kValueLayer)
        return nullptr;
    const auto* record = dynamic_cast<const ZLayerRecord*>(layer.record.get());
    return record ? &record->layer : nullptr;
}

PackageItem MakeStratum(std::u16string name)
{
    return PackageItem::Of(std::make_unique<FaultStratum>(std::move(name)));
}

FaultStratum* StratumOf(const PackageItem& item) noexcept
{
    return item.kind == kStratumMember ? dynamic_cast<FaultStratum*>(item.stratum.get()) : nullptr;
}

} // namespace PackageFaults
