#include "workspaces/package/PackageResults.h"

#include <climits>

namespace Package {

namespace {

bool IsSurface(const PackageMemberInput& m) noexcept { return m.kind == kPackageMemberSurface; }

// A package between the surfaces (or bounds) around it: the engine builds
// an interlayer only where it has a surface on each side, and a nested
// package's own bounds are the surfaces around it in its parent.
void Count(const PackageInputF& node, bool boundBefore, bool boundAfter, bool sampled, ExpectedOutputs& out)
{
    const int32_t n = node.members.items ? node.members.count : 0;
    int32_t surfacesLeft = 0;
    for (int32_t i = 0; i < n; ++i)
        surfacesLeft += IsSurface(node.members[i]) ? 1 : 0;
    out.surfaces += surfacesLeft;
    bool before = boundBefore;
    for (int32_t i = 0; i < n; ++i) {
        const PackageMemberInput& m = node.members[i];
        if (IsSurface(m)) {
            before = true;
            --surfacesLeft;
            continue;
        }
        const bool after = surfacesLeft > 0 || boundAfter;
        if (m.kind == kPackageMemberInterlayer && sampled && before && after)
            ++out.interlayers;
        else if (m.kind == kPackageMemberNested && m.payload)
            Count(*static_cast<const PackageInputF*>(m.payload), before, after, sampled, out);
    }
}

bool WholeGrid(const CellGrid& g) noexcept
{
    if (!g.tables)
        return g.d0 == 0 && g.d1 == 0 && g.d2 == 0;
    if (g.d0 <= 0 || g.d1 <= 0 || g.d2 <= 0 || int64_t(g.d0) * g.d1 * g.d2 > INT32_MAX)
        return false;
    for (int32_t l = 0; l < g.d0; ++l) {
        if (!g.tables[l])
            return false;
        for (int32_t p = 0; p < g.d1; ++p)
            if (!g.tables[l][p])
                return false;
    }
    return true;
}

} // namespace

ExpectedOutputs CountExpectedOutputs(const PackageInputF& root, bool interlayersSampled)
{
    ExpectedOutputs out;
    Count(root, false, false, interlayersSampled, out);
    return out;
}

void PackageResults::Clear() noexcept
{
    FreeContainer(meshes);
    FreeContainer(grids);
}

void PackageResults::TakeFrom(PackageResults& other) noexcept
{
    if (&other == this)
        return;
    Clear();
    meshes = other.meshes;
    grids = other.grids;
    cells = other.cells;
    other.meshes = {};
    other.grids = {};
}

void PackageResults::TakeMeshes(KVS::DynArray<SurfaceMesh>& list) noexcept
{
    FreeContainer(meshes);
    meshes = KVS::Array<SurfaceMesh>{list.items, list.count};
    list = {};
}

void PackageResults::TakeGrids(KVS::DynArray<CellGrid>& list) noexcept
{
    FreeContainer(grids);
    grids = KVS::Array<CellGrid>{list.items, list.count};
    list = {};
}

bool PackageResults::Matches(const ExpectedOutputs& expected) const noexcept
{
    if (meshes.count != expected.surfaces || grids.count != expected.interlayers)
        return false;
    if ((meshes.count > 0 && !meshes.items) || (grids.count > 0 && !grids.items))
        return false;
    for (const SurfaceMesh& m : meshes)
        if (m.count < 0 || (m.count > 0 && !m.items))
            return false;
    for (const CellGrid& g : grids)
        if (!WholeGrid(g))
            return false;
    return true;
}

} // namespace Package
