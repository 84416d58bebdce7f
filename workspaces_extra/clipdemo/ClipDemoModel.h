// What the clipping demonstration computes, apart from its window: a curve
// sampled into an integer polyline of fine units (128 a cell of a 20 x 20
// grid), the polyline clipped exactly against the two triangle splits of
// every cell and snapped to the cell corners, the snapped pieces chained
// into one path, a vector from each path node to the curve, and a quadratic
// B-spline field fitted with the first-generation solver so that its
// gradient at the path nodes points along those vectors and vanishes at 30
// random points.
#pragma once

#include <cstdint>
#include <vector>

#include "base/FineKernels.h"
#include "workspaces_extra/clipdemo/DemoCurve.h"

namespace ClipDemo {

constexpr int32_t kCells = 20;
constexpr int32_t kFinePerCell = 128;
constexpr int32_t kNodes = kCells + 1;
constexpr int32_t kCoefficients = kCells + 2;

using KVG::IntPoint2;

struct PathPiece {
    IntPoint2 start;
    IntPoint2 end;
    bool operator==(const PathPiece&) const = default;
};

// Per cell, the exact integrals over [0, 1] of products of the three
// quadratic basis functions and their derivatives, [a][b]: M = B_a B_b,
// K = B_a' B_b', S = B_a'' B_b'', C = B_a B_b'', G = B_a' B_b'', H = B_a B_b'.
struct CellIntegrals {
    double M[3][3], K[3][3], S[3][3], C[3][3], G[3][3], H[3][3];
};
const CellIntegrals& QuadraticIntegrals() noexcept;
// The basis values and first derivatives at local t.
void BasisValues(double t, double v[3]) noexcept;
void BasisDerivatives(double t, double d[3]) noexcept;

// The curve sampled at s = 0, 0.1, ... short of its end, scaled to fine
// units and truncated.
std::vector<IntPoint2> SamplePolyline(const DemoCurve& curve);

// The pieces of the polyline that cross the triangle: a segment with
// exactly two strict crossings of the edge lines gives the corners nearest
// to them (nearer to the segment's start first), unless both are one
// corner. KVG::EFineOverflow from the exact arithmetic.
std::vector<PathPiece> ClipToTriangle(const IntPoint2 (&triangle)[3], const std::vector<IntPoint2>& polyline);

// Every cell of the grid clipped by one of its two splits, the pieces in
// cell order: the split along the main diagonal when the other split gives
// fewer pieces, else the other split (a tie included).
std::vector<PathPiece> SnapToCells(const std::vector<IntPoint2>& polyline);

// Reorders the pieces into one chain grown at either end from the first;
// the pieces that join it nowhere are dropped.
void ChainPieces(std::vector<PathPiece>& pieces);

// The start of every piece and the end of the last.
std::vector<IntPoint2> ChainNodes(const std::vector<PathPiece>& chain);

// The field: coefficient [r][c] for the basis function that starts in cell
// (r - 2, c - 2) once shifted; cell (r, c) uses [r..r+2][c..c+2].
struct DemoField {
    double coef[kCoefficients][kCoefficients] = {};

    // (df/dx, df/dy) at (x, y) in cell units, 0 <= x, y <= 20.
    Point2 GradientAt(double x, double y) const noexcept;
};

using NodeVectors = Point2[kNodes][kNodes]; // [row y][column x]

// Fits the field: smoothing over every cell, the gradient at every node
// with a non-zero vector drawn towards it, and the gradient at every random
// point (fine units) drawn towards zero. The solver's failures pass on.
void FitField(const NodeVectors& vectors, const std::vector<IntPoint2>& randomPoints, DemoField& field);

// The whole demonstration: random points from the runtime's generator (on
// the calling thread, as it stands), the curve, its clipped chain, the node
// vectors and the fit.
struct DemoModel {
    std::vector<IntPoint2> randomPoints;
    std::vector<PathPiece> path;
    NodeVectors nodeVectors = {};
    DemoField field;
    DemoCurve curve;

    void Build();
};

} // namespace ClipDemo
