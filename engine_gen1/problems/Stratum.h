// A stratum: the volume between two fitted surfaces of a package on one
// coefficient layout, and its decomposition into convex volume cells.
//
// The stratum keeps D depth nodes per coefficient; a depth t in [0, 1]
// (0 the upper surface, 1 the lower one) weights three neighbouring nodes by
// an open uniform quadratic B-spline with D - 2 intervals. The package makes
// D = 3, which interpolates linearly between the two surfaces.
//
// A part of a grid cell is cut into a lattice of q layers and a x a columns
// of small hexahedra, each hexahedron into six tetrahedra around one
// diagonal, and every tetrahedron is clipped by the convex fault pieces of
// the part. The cells come out in the order layer, row, column,
// tetrahedron, piece.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/FineInt.h"
#include "base/FineKernels.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace TSRO {

class TsroStratum : public TsroSurfacePart {
public:
    // Between two fitted surfaces on the base of `upper`; both must share
    // its cell pieces and its cell window (TSRO::GRID::EIncompatible
    // otherwise, nothing made). KVS::EOutOfMemory, KVS::EOverflow.
    TsroStratum(const TsroSurfaceField& lower, const TsroSurfaceField& upper);
    // A deep copy: the base shared (references taken), both tables copied.
    TsroStratum(const TsroStratum& other);
    TsroStratum& operator=(const TsroStratum&) = delete;
    ~TsroStratum();

    int32_t DepthNodeCount() const noexcept { return depthCount; }
    // Node d of coefficient id (row d of the depth table).
    float DepthNode(int32_t d, int32_t id) const noexcept
    {
        return depthNodes.items[size_t(d) * size_t(CoefficientCount()) + size_t(id)];
    }

    // The nine stencil values of a part at depth t, in stencil order; with
    // slopes, the derivatives per unit of the local depth parameter.
    // KVS::ERange for a part outside the pieces.
    void PartCoefficientsAtDepth(double values[9], int32_t part, double t) const;
    void PartCoefficientsWithDepthSlope(double values[9], double slopes[9], int32_t part, double t) const;

    int32_t depthCount = 0;
    // depthCount rows of CoefficientCount() floats, row-major.
    KVS::Array<float> depthNodes{};
    // Same form; carried and copied, filled by the stratum tools.
    int32_t secondCount = 0;
    KVS::Array<float> secondNodes{};
};

// The depth basis of D nodes at t: the first of the three nodes it weights,
// their weights and their derivatives per unit of the local parameter.
// KVS::ERange for D below 3.
int32_t StratumDepthBasis(int32_t D, double t, double weights[3], double slopes[3]);

// Three depth rows of `count` floats: row 0 the second surface, row 2 the
// first, row 1 their mean formed in single precision.
void MakeStratumLayers(float* row0, float* row1, float* row2, int32_t count, const float* first,
                       const float* second) noexcept;

// Whether four integer points lie in one plane (the exact triple product of
// their differences is 0). KVG::EFineOverflow when a difference does not fit.
bool FourPointsCoplanar(const KVG::IntPoint3 p[4]);

// The four faces of a tetrahedron as twelve exact points (p0 p1 p2, p3 p0
// p2, p3 p1 p0... in the order p0 p1 p2 p3 p0 p2 p3 p1 p0 p3 p2 p1) and the
// ranges {0, 3}, {3, 6}, {6, 9}, {9, 12}.
void TetrahedronFaces(const KVG::IntPoint3 p[4], KVG::ExactPoint3 points[12], KVS::IntPair ranges[4]);

// A convex cell of integer points grouped into faces.
struct VolumeCell {
    KVS::Array<KVG::IntPoint3> points{};
    KVS::Array<KVS::IntPair> faces{};
    // Replaces both arrays: empty when faceCount <= 0; KVS::ERange for a
    // negative count, a face outside the points or one reversed.
    void Assign(const KVG::IntPoint3* from, int32_t pointCount, const KVS::IntPair* faceFrom, int32_t faceCount);
    void Release() noexcept;
};

// An owning list of volume cells.
class VolumeCellList {
public:
    VolumeCellList() = default;
    VolumeCellList(const VolumeCellList&) = delete;
    VolumeCellList& operator=(const VolumeCellList&) = delete;
    ~VolumeCellList() { Clear(); }
    void Clear() noexcept;
    int32_t Count() const noexcept { return cells.count; }
    const VolumeCell& operator[](int32_t i) const noexcept { return cells.items[i]; }

    KVS::DynArray<VolumeCell> cells{};
};

// The volume cells of part `part` of grid cell `cell` (absolute row and
// column) with q layers and a divisions per cell side; `result` is emptied
// first and is left empty on a failure. KVS::ERange for q or a below 1, a
// cell outside the window or a part that is not the cell's; KVS::EInternal
// for an a that does not divide 15360; KVG::EFineOverflow for a point that
// does not fit the fine grid.
void BuildStratumCells(const TsroStratum& stratum, VolumeCellList& result, CellPair cell, int32_t part, int32_t q,
                       int32_t a);

} // namespace TSRO
