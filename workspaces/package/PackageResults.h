// The results of the last successful package calculation: one triangle mesh
// per surface of the package and one cell grid per sampled interlayer, in
// depth-first member order, with the grid they were computed on. The lists
// come from another process; before the workspace takes them they are
// checked against what the task record asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/OutcomeRecords.h"
#include "interfaces/TaskInputs.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/scene/SurfaceArrays.h"

namespace Package {

using SurfaceMesh = PackageSurfaceMeshT<float>; // {triangles; count}
using CellGrid = PackageCellGridT<float>;       // tables[level][row][column]
using Triangle = SurfaceTriangleT<float>;
using Cell = PackageCellT<float>;

// What the outcome of a record must hold: a mesh for every surface member
// and, when interlayers are sampled, a grid for every interlayer member with
// a surface (or the bound of its package) on each side.
struct ExpectedOutputs {
    int64_t surfaces = 0;
    int64_t interlayers = 0;
};
ExpectedOutputs CountExpectedOutputs(const PackageInputF& root, bool interlayersSampled);

// The faces of one interlayer volume as drawing arrays, each quad split into
// two flat triangles along its shorter diagonal: the bottom and the top
// (drawn in the surface colours), the outer walls (grey on both sides) and
// the walls along rifts (dark red in front of grey).
struct InterlayerArrays {
    SurfaceArrays caps, walls, riftWalls;
};
InterlayerArrays InterlayerVolumeArrays(const CellGrid& grid);
// The triangles of one surface mesh.
SurfaceArrays MeshArrays(const SurfaceMesh& mesh);

class PackageResults {
public:
    PackageResults() noexcept { Renew(); }
    ~PackageResults() { Clear(); }
    PackageResults(const PackageResults&) = delete;
    PackageResults& operator=(const PackageResults&) = delete;

    // Frees every mesh and grid.
    void Clear() noexcept;
    // Takes everything of `other` (left empty), freeing the old lists first.
    void TakeFrom(PackageResults& other) noexcept;
    // Takes an outcome's list {items, count, capacity} (left empty), freeing the old one.
    void TakeMeshes(KVS::DynArray<SurfaceMesh>& list) noexcept;
    void TakeGrids(KVS::DynArray<CellGrid>& list) noexcept;

    bool Empty() const noexcept { return meshes.count == 0 && grids.count == 0; }

    // Whether the lists are whole (every block that a count promises is
    // there, sizes within int32 records) and as many as `expected` says.
    bool Matches(const ExpectedOutputs& expected) const noexcept;
    // The drawing arrays of every mesh and grid, made away from the message
    // loop once the lists are checked; `aborted` is asked before each: false
    // (and none kept) when it said yes.
    template <class Aborted>
    bool PrepareDrawing(Aborted&& aborted);
    // Changes whenever the lists are replaced or freed (never 0), so that
    // what the scene made of them can tell they went.
    uint64_t Serial() const noexcept { return serial_; }

    KVS::Array<SurfaceMesh> meshes{};
    KVS::Array<CellGrid> grids{};
    // The grid of the calculation: the scene draws the box of the results,
    // not the one the pages show now.
    CellsInfo cells{};
    // What PrepareDrawing made: one per mesh and one per grid, or none (the
    // scene then makes them at its first paint).
    std::vector<SurfaceArrays> meshArrays;
    std::vector<InterlayerArrays> gridArrays;

private:
    void Renew() noexcept;

    uint64_t serial_ = 0;
};

template <class Aborted>
bool PackageResults::PrepareDrawing(Aborted&& aborted)
{
    meshArrays.clear();
    gridArrays.clear();
    std::vector<SurfaceArrays> m;
    std::vector<InterlayerArrays> g;
    for (int32_t k = 0; k < meshes.count; ++k) {
        if (aborted())
            return false;
        m.push_back(MeshArrays(meshes.items[k]));
    }
    for (int32_t k = 0; k < grids.count; ++k) {
        if (aborted())
            return false;
        g.push_back(InterlayerVolumeArrays(grids.items[k]));
    }
    meshArrays = std::move(m);
    gridArrays = std::move(g);
    return true;
}

} // namespace Package
