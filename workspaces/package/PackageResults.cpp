/*
 * Owns the meshes and cell grids of a calculation, checks them against what the task asked for and
 * turns them into drawing arrays. CountExpectedOutputs walks the task record, Matches compares the
 * lists with its totals, and the array builders then rely on the pointers Matches has checked.
 * Every change of the lists goes through Renew, which drops the arrays made from the old ones and
 * issues a new serial, so PrepareDrawing has to follow the last Take call.
 */
#include "workspaces/package/PackageResults.h"

#include <atomic>
#include <climits>

namespace Package {

namespace {

bool IsSurface(const PackageMemberInput& m) noexcept { return m.kind == kPackageMemberSurface; }

// A package between the surfaces (or bounds) around it: the engine builds
// an interlayer only where it has a surface on each side, and a nested
// package's own bounds are the surfaces around it in its parent.
void Count(const PackageInputF& node, bool boundBefore, bool boundAfter, bool sampled, ExpectedOutputs& out)
{
    // Surfaces are counted first, so that the second pass knows at each member whether one is
    // still ahead. At the root, interlayer, surface, interlayer, surface, interlayer gives 2
    // surfaces and 1 interlayer; between two bounds the same list gives 3.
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

// Shared by all result objects, so two of them never show the same serial. Relaxed order is
// enough, as only the uniqueness of the number matters.
std::atomic<uint64_t> g_serial{0};

// The side faces of a cell as quads, and the byte of the cell's rift marks
// that says a rift runs along the face.
enum Side { LowQ, LowP, HighP, HighQ };
// Both tables are indexed by Side. The order of the corners sets which way a face looks, so it
// cannot be rearranged without swapping front and back.
constexpr int kSideQuad[4][4] = {{0, 5, 4, 1}, {0, 3, 6, 5}, {7, 2, 1, 4}, {7, 6, 3, 2}};
constexpr int kSideMark[4] = {1, 2, 3, 4};

// Cell corners a, b, d, e as a split quad; the origin is the cell (row l·nI + p, column q).
void Quad(SurfaceArrays& out, const Cell& c, int a, int b, int d, int e, int32_t row, int32_t col)
{
    const int corner[4] = {a, b, d, e};
    float p[4][3];
    int32_t rows[4], cols[4];
    for (int k = 0; k < 4; ++k) {
        for (int x = 0; x < 3; ++x)
            p[k][x] = c.vertices[corner[k]][x];
        // All four corners carry the origin of their cell. With nI = 10, level 2 and row 3 give
        // row 23.
        rows[k] = row;
        cols[k] = col;
    }
    AppendSplitQuad(out, p, rows, cols);
}

void SideFace(SurfaceArrays& out, const Cell& c, Side s, int32_t row, int32_t col)
{
    Quad(out, c, kSideQuad[s][0], kSideQuad[s][1], kSideQuad[s][2], kSideQuad[s][3], row, col);
}

bool WholeGrid(const CellGrid& g) noexcept
{
    // A grid without tables is whole only when it claims no cells at all.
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

InterlayerArrays InterlayerVolumeArrays(const CellGrid& grid)
{
    InterlayerArrays out;
    const int32_t L = grid.d0, nI = grid.d1, nJ = grid.d2;
    // Returns empty arrays for an empty grid. The product is limited because l * nI + p must fit
    // an int32; the row pointers are not tested here, which is left to WholeGrid.
    if (!grid.tables || L <= 0 || nI <= 0 || nJ <= 0 || int64_t(L) * nI > INT32_MAX)
        return out;
    Cell*** c = grid.tables;
    for (int32_t p = 0; p < nI; ++p)
        for (int32_t q = 0; q < nJ; ++q) {
            // The bottom comes from the first level and the top from the last; with a single level
            // both are faces of the same cell.
            Quad(out.caps, c[0][p][q], 0, 1, 2, 3, p, q);
            Quad(out.caps, c[L - 1][p][q], 7, 4, 5, 6, (L - 1) * nI + p, q);
        }
    for (int32_t l = 0; l < L; ++l)
        for (int32_t p = 0; p < nI; ++p) {
            SideFace(out.walls, c[l][p][0], LowQ, l * nI + p, 0);
            SideFace(out.walls, c[l][p][nJ - 1], HighQ, l * nI + p, nJ - 1);
        }
    for (int32_t l = 0; l < L; ++l)
        for (int32_t q = 0; q < nJ; ++q) {
            SideFace(out.walls, c[l][0][q], LowP, l * nI, q);
            SideFace(out.walls, c[l][nI - 1][q], HighP, l * nI + nI - 1, q);
        }
    for (int32_t l = 0; l < L; ++l)
        for (int32_t p = 0; p < nI; ++p)
            for (int32_t q = 0; q < nJ; ++q) {
                const Cell& cell = c[l][p][q];
                // Each cell answers for its own marks only; the neighbour across the face is not
                // consulted.
                for (Side s : {LowQ, LowP, HighP, HighQ})
                    if (cell.marks[kSideMark[s]])
                        SideFace(out.riftWalls, cell, s, l * nI + p, q);
            }
    return out;
}

SurfaceArrays MeshArrays(const SurfaceMesh& mesh) { return TriangleSurfaceArrays(mesh.items, mesh.count); }

ExpectedOutputs CountExpectedOutputs(const PackageInputF& root, bool interlayersSampled)
{
    // Nothing surrounds the root, so an interlayer before its first surface or after its last is
    // not expected.
    ExpectedOutputs out;
    Count(root, false, false, interlayersSampled, out);
    return out;
}

void PackageResults::Renew() noexcept
{
    meshArrays.clear();
    gridArrays.clear();
    serial_ = g_serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

void PackageResults::Clear() noexcept
{
    FreeContainer(meshes);
    FreeContainer(grids);
    Renew();
}

void PackageResults::TakeFrom(PackageResults& other) noexcept
{
    if (&other == this)
        return;
    // Clear must come before the arrays are moved in, because its Renew would wipe them. The other
    // object's lists are emptied afterwards so that its destructor does not free blocks that now
    // belong here.
    Clear();
    meshes = other.meshes;
    grids = other.grids;
    cells = other.cells;
    meshArrays = std::move(other.meshArrays);
    gridArrays = std::move(other.gridArrays);
    other.meshes = {};
    other.grids = {};
    other.Renew();
}

void PackageResults::TakeMeshes(KVS::DynArray<SurfaceMesh>& list) noexcept
{
    FreeContainer(meshes);
    // Only the pointer and the count are kept; emptying the source list hands over the block.
    meshes = KVS::Array<SurfaceMesh>{list.items, list.count};
    list = {};
    Renew();
}

void PackageResults::TakeGrids(KVS::DynArray<CellGrid>& list) noexcept
{
    FreeContainer(grids);
    grids = KVS::Array<CellGrid>{list.items, list.count};
    list = {};
    Renew();
}

bool PackageResults::Matches(const ExpectedOutputs& expected) const noexcept
{
    // The expected totals are never negative, so this comparison also rejects a negative count.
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
