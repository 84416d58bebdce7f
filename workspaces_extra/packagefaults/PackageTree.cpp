#include "workspaces_extra/packagefaults/PackageTree.h"

namespace PackageFaults {

FaultStratum::FaultStratum(const FaultStratum& other)
    : PackageModel::StratumRecord(other),
      computed(other.computed ? std::make_unique<TSRO::TsroStratum>(*other.computed) : nullptr)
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

int32_t PlaceOffers(const PackagePath& path)
{
    if (path.empty() || !path[0].package)
        return 0;
    int32_t offers = kPlaceAfter;
    if (path[0].index == 0)
        offers |= kPlaceBefore;
    const auto& members = path[0].package->members;
    if (path[0].index >= 0 && size_t(path[0].index) < members.size() && members[size_t(path[0].index)].Nested())
        offers |= kPlaceInside;
    return offers;
}

PackagePath InsertionPath(PackagePath path, int32_t command)
{
    if (!(PlaceOffers(path) & command) || (command != kPlaceAfter && command != kPlaceBefore && command != kPlaceInside))
        return {};
    if (command == kPlaceAfter) {
        ++path[0].index;
    } else if (command == kPlaceBefore) {
        path[0].index = 0;
    } else {
        NestedPackage* inner = path[0].package->members[size_t(path[0].index)].Nested();
        path.insert(path.begin(), PathStep{inner, int32_t(inner->members.size())});
    }
    return path;
}

} // namespace PackageFaults
