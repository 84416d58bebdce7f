#include "workspaces_extra/packagefaults/PackageTree.h"

#include <climits>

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

namespace PackageFaults {

namespace {

bool FindPath(NestedPackage& package, const PackageItem* item, PackagePath& path)
{
    for (size_t m = 0; m < package.members.size(); ++m) {
        PackageItem& member = package.members[m];
        if (&member == item) {
            path.push_back({&package, int32_t(m)});
            return true;
        }
        if (NestedPackage* n = member.Nested()) {
            if (FindPath(*n, item, path)) {
                path.push_back({&package, int32_t(m)});
                return true;
            }
        }
    }
    return false;
}

} // namespace

PackagePath PathOf(NestedPackage& root, const PackageItem* item)
{
    PackagePath path;
    if (item && !FindPath(root, item, path))
        path.clear();
    return path;
}

int32_t PlaceOffers(const PackagePath& path)
{
    if (path.empty())
        return 0;
    int32_t offers = kPlaceAfter;
    if (path[0].index == 0)
        offers |= kPlaceBefore;
    const std::vector<PackageItem>& members = path[0].package->members;
    if (path[0].index >= 0 && size_t(path[0].index) < members.size() && members[size_t(path[0].index)].Nested())
        offers |= kPlaceInside;
    return offers;
}

PackagePath InsertionPath(PackagePath path, int32_t command)
{
    if (path.empty() || !(PlaceOffers(path) & command))
        return {};
    switch (command) {
    case kPlaceAfter:
        ++path[0].index;
        break;
    case kPlaceBefore:
        path[0].index = 0;
        break;
    default: {
        NestedPackage* inner = path[0].package->members[size_t(path[0].index)].Nested();
        path.insert(path.begin(), PathStep{inner, int32_t(inner->members.size())});
        break;
    }
    }
    return path;
}

void InsertMember(const PackagePath& path, PackageItem item)
{
    if (path.empty())
        throw KVS::ERange();
    std::vector<PackageItem>& members = path[0].package->members;
    if (path[0].index < 0 || size_t(path[0].index) > members.size() || members.size() >= size_t(INT32_MAX))
        throw KVS::ERange();
    members.insert(members.begin() + path[0].index, std::move(item));
}

void RemoveMember(const PackagePath& path)
{
    if (path.empty())
        throw KVS::ERange();
    std::vector<PackageItem>& members = path[0].package->members;
    if (path[0].index < 0 || size_t(path[0].index) >= members.size())
        throw KVS::ERange();
    members.erase(members.begin() + path[0].index);
}

} // namespace PackageFaults
