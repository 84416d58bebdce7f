// The adaptation of the sub-cell grid to the rifts: every sub-grid vertex
// gets the move (du, dv), in sub-cell units, that minimises a quadratic
// energy of grid inertia (each vertex held at its place), rotation and
// dilatation of the move field over every sub-cell, a zero-length spring on
// every side of the rift side chains and an extra hold on their vertices.
// Border columns keep du = 0, border rows dv = 0, chain tips both. The
// system is never assembled: each vertex keeps the 3 x 3 stencils of its two
// equations, and conjugate gradients solve it.
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/rift/RiftSideChains.h"
#include "engine/rift/SubCellGrid.h"

struct MeshCoefficient {
    double cu;  // of the neighbour's du
    double cv;  // of the neighbour's dv
};

// Entry [dr + 1][dc + 1] of a row: the neighbour at row offset dr, column
// offset dc.
struct MeshVertex {
    uint8_t fixU;
    uint8_t fixV;
    MeshCoefficient rowU[3][3];
    MeshCoefficient rowV[3][3];
    double rhsU;
    double rhsV;
};

// (rows + 1) x (cols + 1) vertices; each starts with the grid inertia S on
// its own du and dv, the border columns fixed in du, the border rows in dv.
// KVS::ERange for a negative size, KVS::EOutOfMemory.
void CreateMeshVertexTable(OwnedTable2D<MeshVertex>& table, int32_t vertexRows, int32_t vertexCols, double S);

// Holds both components of the vertices where a chain turns back (a side
// ending where the one before it started; the first side against the last).
// KVS::EInternal for an empty or unclosed chain.
void FixChainTips(Table2D<MeshVertex>& table, const RiftSideChains& chains);

// The rotation (rho) and dilatation (delta) terms of sub-cell (r, c) added
// to its four corners.
void AddSubcellSmoothingStencil(Table2D<MeshVertex>& table, int32_t r, int32_t c, double rho, double delta);

// The spring of weight k and the curve inertia P of one directed side;
// KVS::EInternal for a side whose ends are not neighbours in a row or a
// column, or that leaves the table.
void AddRiftSideSpring(Table2D<MeshVertex>& table, const RiftSide& side, double k, double P);
// The same spring between vertices (row0, col0) and (row1, col1) pulled
// toward the offset (deltaU, deltaV) of the second from the first, which may
// differ from the lattice step when the caller measures it elsewhere. The
// diagonals and right-hand sides are changed before the ends are checked:
// KVS::EInternal for ends that are not neighbours in a row or a column, or
// that leave the table.
void AddVertexSpring(Table2D<MeshVertex>& table, int32_t row0, int32_t col0, int32_t row1, int32_t col1,
                     double deltaU, double deltaV, double k, double P);

// The residual stop of the solve: ||r||^2 <= tolerance ||r0||^2. A tolerance
// that cannot be met stops at the iteration cap (four times the unknowns,
// at least 100) with the iterate reached. Progress is reported through the
// span at most when due; GTSR::Exeptions::EAborted when its sink asks to
// stop. The table's equations are constrained in place. `out` receives the
// moves.
void SolveMeshAdoption(Table2D<MeshVertex>& table, double tolerance, OwnedTable2D<SubcellShift>& out,
                       const AdoptionProgress& progress);

// The whole adaptation for the side flags of a cut: table, chains and tips,
// stencils, springs, solve. The parameters are {S, -, rho, delta, P, k}.
void AdoptSubcellMesh(const Table2D<SubcellSides>& flags, const double parameters[6], double tolerance,
                      OwnedTable2D<SubcellShift>& out, const AdoptionProgress& progress);
