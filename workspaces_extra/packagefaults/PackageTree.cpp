#include "workspaces_extra/packagefaults/PackageTree.h"

#include "base/Exceptions.h"

namespace PackageFaults {

std::u16string CheckedName(std::u16string name)
{
    if (name.size() >= kNameLimit)
        throw KVS::EOverflow();
    return name;
}

const std::u16string& PackageItem::Name() const noexcept
{
    if (const PackageSurface* s = Surface())
        return s->name;
    if (const FaultStratum* s = Stratum())
        return s->name;
    return Nested()->name;
}

PackageSurface* PackageItem::Surface() const noexcept
{
    const auto* p = std::get_if<std::unique_ptr<PackageSurface>>(&item);
    return p ? p->get() : nullptr;
}

FaultStratum* PackageItem::Stratum() const noexcept
{
    const auto* p = std::get_if<std::unique_ptr<FaultStratum>>(&item);
    return p ? p->get() : nullptr;
}

NestedPackage* PackageItem::Nested() const noexcept
{
    const auto* p = std::get_if<std::unique_ptr<NestedPackage>>(&item);
    return p ? p->get() : nullptr;
}

PackageItem MakeItem(PackageSurface surface)
{
    return PackageItem{std::make_unique<PackageSurface>(std::move(surface))};
}

PackageItem MakeItem(FaultStratum stratum)
{
    return PackageItem{std::make_unique<FaultStratum>(std::move(stratum))};
}

PackageItem MakeItem(NestedPackage package)
{
    return PackageItem{std::make_unique<NestedPackage>(std::move(package))};
}

} // namespace PackageFaults
