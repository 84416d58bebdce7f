// The results of the last successful package calculation: one triangle mesh
// per surface of the package and one cell grid per sampled interlayer, in
// depth-first member order, with the grid they were computed on. The lists
// come from another process; before the workspace takes them they are
// checked against what the task record asked for.
#pragma once

#include <cstdint>

#include "interfaces/OutcomeRecords.h"
#include "interfaces/TaskInputs.h"
#include "workspaces/core/Field2DModel.h"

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

class PackageResults {
public:
    PackageResults() = default;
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

    KVS::Array<SurfaceMesh> meshes{};
    KVS::Array<CellGrid> grids{};
    // The grid of the calculation: the scene draws the box of the results,
    // not the one the pages show now.
    CellsInfo cells{};
};

} // namespace Package
