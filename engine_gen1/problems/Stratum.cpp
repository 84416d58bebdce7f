/*
 * Turns two fitted surfaces into a table of depth nodes and cuts the volume between them into
 * convex integer cells. The depth basis blends the nodes into nine coefficients per layer,
 * in-plane weights turn those into a lattice of integer points, and the lattice is split into
 * tetrahedra that are clipped by the part's fault pieces. Cells gather in a working list that
 * reaches the caller only once everything has succeeded. The arrays of nodes and cells are
 * released by explicit calls, so scope guards cover the steps that can throw while one is held.
 */
#include "engine_gen1/problems/Stratum.h"

#include <algorithm>
#include <cmath>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "geometry/ExactOps.h"

namespace TSRO {

namespace {

// Fine grid units along one side of a grid cell; cell column 4 starts at x = 61440.
constexpr int32_t kCellSide = 15360;

} // namespace

TsroStratum::TsroStratum(const TsroSurfaceField& lower, const TsroSurfaceField& upper) : TsroSurfacePart(upper)
{
    const auto sameLayout = [&](const TsroSurfaceField& s) {
        return s.pieces == pieces && s.cellLow == cellLow && s.cellHigh == cellHigh &&
               s.coefficients.count == CoefficientCount();
    };
    // The base is copied from upper, yet upper is tested as well, because its coefficient count
    // must also match the layout before count floats are read from it.
    if (!sameLayout(lower) || !sameLayout(upper))
        throw TSRO::GRID::EIncompatible();
    const int32_t count = CoefficientCount();
    KVS::AssignRepeated(depthNodes, KVS::CheckedMul(3, count), 0.0f);
    depthCount = 3;
    MakeStratumLayers(depthNodes.items, depthNodes.items + count, depthNodes.items + 2 * size_t(count), count,
                      lower.coefficients.items, upper.coefficients.items);
}

TsroStratum::TsroStratum(const TsroStratum& other) : TsroSurfacePart(other)
{
    // The destructor does not run when a constructor throws, so this guard frees the first table
    // if copying the second one fails.
    KVS::ScopeGuard undo([&] { KVS::DynArrayClear(depthNodes); });
    KVS::AssignCopy(depthNodes, other.depthNodes.count, other.depthNodes.items);
    KVS::AssignCopy(secondNodes, other.secondNodes.count, other.secondNodes.items);
    undo.Dismiss();
    depthCount = other.depthCount;
    secondCount = other.secondCount;
}

TsroStratum::~TsroStratum()
{
    KVS::DynArrayClear(depthNodes);
    KVS::DynArrayClear(secondNodes);
}

int32_t StratumDepthBasis(int32_t D, double t, double w[3], double s[3])
{
    if (D < 3)
        throw KVS::ERange();
    // The integer part of tau picks the interval and the fraction b is the position in it. With D
    // = 5 and t = 0.5, tau is 1.5, so e = 1, b = 0.5 and the weights are 0.125, 0.75, 0.125. The
    // slopes are taken in b; a derivative in t needs the further factor D - 2.
    const double tau = double(D - 2) * t;
    const double clamped = std::max(tau, 0.0);
    // A NaN or huge depth lands on the last interval rather than indexing
    // outside the nodes.
    int32_t e = clamped < double(D) ? int32_t(std::floor(clamped)) : D;
    double b = clamped - double(std::min(e, D));
    // The end t = 1 gives e = D - 2, one past the last interval, and is moved to b = 1 of interval
    // D - 3. This keeps e + 2 within the D nodes; a NaN b is replaced here too.
    if (!(e < D - 2)) {
        b = 1.0;
        e = D - 3;
    }
    // A single interval is first and last at once, so it needs its own formulas. In each case the
    // weights sum to 1. The first interval starts at 1, 0, 0 and the last ends at 0, 0, 1, so the
    // curve passes through the outer nodes; where intervals meet, both sides weight the two shared
    // nodes by one half.
    if (D == 3) {
        w[0] = (1 - b) * (1 - b), w[1] = 2 * b - 2 * b * b, w[2] = b * b;
        s[0] = 2 * b - 2, s[1] = 2 - 4 * b, s[2] = 2 * b;
    } else if (e == 0) {
        w[0] = (1 - b) * (1 - b), w[1] = 2 * b - 1.5 * b * b, w[2] = b * b / 2;
        s[0] = 2 * b - 2, s[1] = 2 - 3 * b, s[2] = b;
    } else if (e == D - 3) {
        w[0] = (1 - b) * (1 - b) / 2, w[1] = 0.5 + b - 1.5 * b * b, w[2] = b * b;
        s[0] = b - 1, s[1] = 1 - 3 * b, s[2] = 2 * b;
    } else {
        w[0] = (1 - b) * (1 - b) / 2, w[1] = 0.5 + b - b * b, w[2] = b * b / 2;
        s[0] = b - 1, s[1] = 1 - 2 * b, s[2] = b;
    }
    return e;
}

void TsroStratum::PartCoefficientsWithDepthSlope(double values[9], double slopes[9], int32_t part, double t) const
{
    if (!pieces || part < 0 || part >= pieces->partCoefficients.groupCount)
        throw KVS::ERange();
    double w[3], s[3];
    const int32_t e = StratumDepthBasis(depthCount, t, w, s);
    // The stencil holds the part's nine coefficient ids. Only the depth direction is blended here,
    // so callers still have to apply the in-plane weights to the nine values.
    const int32_t* stencil = KVG::PartStencil(*pieces, part);
    for (int32_t k = 0; k < 9; ++k) {
        double v = 0.0, d = 0.0;
        for (int32_t n = 0; n < 3; ++n) {
            const double node = DepthNode(e + n, stencil[k]);
            v += w[n] * node;
            d += s[n] * node;
        }
        values[k] = v;
        if (slopes)
            slopes[k] = d;
    }
}

void TsroStratum::PartCoefficientsAtDepth(double values[9], int32_t part, double t) const
{
    PartCoefficientsWithDepthSlope(values, nullptr, part, t);
}

void MakeStratumLayers(float* row0, float* row1, float* row2, int32_t count, const float* first,
                       const float* second) noexcept
{
    for (int32_t n = 0; n < count; ++n) {
        const float A = first[n], B = second[n];
        row0[n] = B;
        row2[n] = A;
        const float d = A - B;
        // With A = 3 and B = 1, d is 2 and the result is 4 - 1 ... = (2 + 1) - 1 = 2. Regrouping
        // the terms can change the last bit of the float result.
        row1[n] = (d + B) - d / 2.0f;
    }
}

// Also true when points coincide or lie on one line, so it detects every tetrahedron without
// volume.
bool FourPointsCoplanar(const KVG::IntPoint3 p[4])
{
    const KVG::IntVec3 a = KVG::IntDiff3(p[1], p[0]);
    const KVG::IntVec3 b = KVG::IntDiff3(p[2], p[0]);
    const KVG::IntVec3 c = KVG::IntDiff3(p[3], p[0]);
    // Each minor is a difference of two products of int32 values, so it fits
    // 64 bits; its product with an int32 and the sum of three fit 128.
    const KVG::Int64Vec3 n = KVG::IntCross3(a, b);
    const __int128 triple = __int128(n.x.ToInt64()) * c.x.ToInt64() + __int128(n.y.ToInt64()) * c.y.ToInt64() +
                           __int128(n.z.ToInt64()) * c.z.ToInt64();
    return triple == 0;
}

void TetrahedronFaces(const KVG::IntPoint3 p[4], KVG::ExactPoint3 points[12], KVS::IntPair ranges[4])
{
    // Points are repeated for each face instead of shared. Each edge is walked once in each
    // direction, for example p0 to p1 in the first face and p1 to p0 in the third, so the four
    // faces are wound consistently.
    static constexpr int kOrder[12] = {0, 1, 2, 3, 0, 2, 3, 1, 0, 3, 2, 1};
    for (int k = 0; k < 12; ++k)
        points[k] = KVG::ExactPoint3FromInt(p[kOrder[k]]);
    for (int f = 0; f < 4; ++f)
        ranges[f] = KVS::IntPair{3 * f, 3 * f + 3};
}

void VolumeCell::Release() noexcept
{
    KVS::DynArrayClear(points);
    KVS::DynArrayClear(faces);
}

void VolumeCell::Assign(const KVG::IntPoint3* from, int32_t pointCount, const KVS::IntPair* faceFrom,
                        int32_t faceCount)
{
    // The old arrays go first, so the inputs must not point into this cell. The ranges are checked
    // before anything is copied, and any failure leaves the cell empty.
    Release();
    if (pointCount < 0 || faceCount < 0)
        throw KVS::ERange();
    if (faceCount == 0)
        return;
    for (int32_t f = 0; f < faceCount; ++f) {
        if (faceFrom[f].first < 0 || faceFrom[f].first > faceFrom[f].second || faceFrom[f].second > pointCount)
            throw KVS::ERange();
    }
    KVS::AssignCopy(points, pointCount, from);
    KVS::ScopeGuard undo([&] { Release(); });
    KVS::AssignCopy(faces, faceCount, faceFrom);
    undo.Dismiss();
}

void VolumeCellList::Clear() noexcept
{
    KVS::FreeEach(cells, [](VolumeCell& c) noexcept { c.Release(); });
    cells = {};
}

namespace {

// X / W truncated, which must fit the fine grid.
int32_t ExactToInt(const KVG::Fine224& x, const KVG::Fine192& w)
{
    const KVG::Fine224 q = KVG::FineQuotient(x, w);
    // The low word alone holds the value only once the quotient is known to fit 32 bits, so this
    // test must precede the cast.
    if (q.NotInt32())
        KVG::ThrowFineOverflow();
    return int32_t(q.h[0]);
}

void AppendExactCell(VolumeCellList& list, const KVG::ExactPoint3* items, int32_t itemCount,
                     const KVS::IntPair* groups, int32_t groupCount)
{
    KVS::OwnedExactArray<KVG::IntPoint3> points;
    KVS::AssignFilled(points, itemCount, [&](KVG::IntPoint3* out, int32_t n) {
        for (int32_t k = 0; k < n; ++k)
            out[k] = KVG::IntPoint3{ExactToInt(items[k].X, items[k].W), ExactToInt(items[k].Y, items[k].W),
                                    ExactToInt(items[k].Z, items[k].W)};
    });
    VolumeCell cell;
    cell.Assign(points.items, points.count, groups, groupCount);
    // Until Append succeeds the arrays belong to this function; afterwards the list's copy owns
    // them and releasing here would free them twice.
    KVS::ScopeGuard releaseCell([&] { cell.Release(); });
    KVS::Append(list.cells, cell);
    releaseCell.Dismiss();
}

} // namespace

void BuildStratumCells(const TsroStratum& stratum, VolumeCellList& result, CellPair cell, int32_t part, int32_t q,
                       int32_t a)
{
    result.Clear();
    if (q < 1 || a < 1)
        throw KVS::ERange();
    // Divisibility puts the lattice corners on whole fine units: a = 4 gives steps of 3840. The
    // check above has already ruled out a = 0, which would divide by zero.
    if (kCellSide % a != 0)
        throw KVS::EInternal();
    if (!stratum.pieces || !stratum.metric.get() || cell.row < stratum.cellLow.row ||
        cell.row >= stratum.cellHigh.row || cell.col < stratum.cellLow.col || cell.col >= stratum.cellHigh.col)
        throw KVS::ERange();
    const KVG::FaultCellPieces& pieces = *stratum.pieces;
    const KVS::IntPair parts =
        pieces.cellParts.rows[cell.row - stratum.cellLow.row][cell.col - stratum.cellLow.col];
    if (part < parts.first || part >= parts.second)
        throw KVS::ERange();
    const KVG::TsroGridMetric& metric = *stratum.metric.get();

    // The three quadratic weights at the a + 1 corner positions of a side.
    KVS::OwnedExactArray<double> weights;
    KVS::OwnedExactArray<KVG::IntPoint3> lattice;
    VolumeCellList working;
    KVG::PieceFaceList clipped{};
    const KVS::ScopeGuard clearClipped([&clipped] { clipped.Clear(); });

    KVS::AssignFilled(weights, KVS::CheckedMul(a + 1, 3), [&](double* w, int32_t) {
        for (int32_t k = 0; k <= a; ++k) {
            const double t = double(k) / double(a);
            // Weights of the uniform quadratic pieces: 0.5, 0.5, 0 at t = 0 and 0, 0.5, 0.5 at t =
            // 1. They sum to 1 at each position.
            w[3 * k] = (1 - t) * (1 - t) / 2;
            w[3 * k + 1] = 0.5 + t - t * t;
            w[3 * k + 2] = t * t / 2;
        }
    });
    const int32_t side = a + 1;
    // With a = 2 and q = 1 there are 3 × 3 points per plane and 18 in all; layer 1, row 1, column
    // 2 is item 9 + 3 + 2 = 14.
    const int32_t planeSize = KVS::CheckedMul(side, side);
    const int32_t x0 = cell.col * kCellSide, y0 = cell.row * kCellSide;
    const float zLow = float(stratum.box.minZ), zHigh = float(stratum.box.maxZ);
    KVS::AssignFilled(lattice, KVS::CheckedMul(q + 1, planeSize), [&](KVG::IntPoint3* out, int32_t) {
        for (int32_t k = 0; k <= q; ++k) {
            double c[9];
            stratum.PartCoefficientsAtDepth(c, part, double(k) / double(q));
            for (int32_t r = 0; r <= a; ++r) {
                for (int32_t col = 0; col <= a; ++col) {
                    double value = 0.0;
                    for (int32_t m = 0; m < 3; ++m) {
                        double inner = 0.0;
                        for (int32_t l = 0; l < 3; ++l)
                            inner += weights.items[3 * col + l] * c[3 * m + l];
                        value += weights.items[3 * r + m] * inner;
                    }
                    float z = float(value) * metric.toFineScaleZ + metric.toFineOffsetZ;
                    // Depths are held to the box of the stratum before truncation. This can
                    // flatten neighbouring layers onto one plane, which the coplanarity test later
                    // drops.
                    z = std::max(z, zLow);
                    z = std::min(z, zHigh);
                    out[k * planeSize + r * side + col] =
                        KVG::IntPoint3{x0 + (col * kCellSide) / a, y0 + (r * kCellSide) / a,
                                       KVG::TruncateToInt32<KVG::EFineOverflow>(z)};
                }
            }
        }
    });
    const auto P = [&](int32_t k, int32_t r, int32_t c) { return lattice.items[k * planeSize + r * side + c]; };

    // The six tetrahedra of a lattice hexahedron around the diagonal from
    // (0, 0, 1) to (1, 1, 0), as (depth, row, column) offsets.
    static constexpr int8_t kTets[6][4][3] = {
        {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}}, {{0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 1}},
        {{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {0, 0, 1}}, {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {0, 0, 1}},
    };
    const KVS::IntPair piecesOfPart = pieces.partPieces.groups[part];
    for (int32_t k = 0; k < q; ++k) {
        for (int32_t r = 0; r < a; ++r) {
            for (int32_t c = 0; c < a; ++c) {
                // The offsets split opposite sides of a hexahedron along matching diagonals, so
                // tetrahedra of neighbouring hexahedra meet face to face. All six have the same
                // orientation in offset space.
                for (const auto& tet : kTets) {
                    KVG::IntPoint3 p[4];
                    for (int v = 0; v < 4; ++v)
                        p[v] = P(k + tet[v][0], r + tet[v][1], c + tet[v][2]);
                    if (FourPointsCoplanar(p))
                        continue;
                    // A part without fault pieces keeps the whole tetrahedron. Otherwise each
                    // piece can add one cell, and a piece that misses the tetrahedron adds none.
                    if (piecesOfPart.first == piecesOfPart.second) {
                        KVG::ExactPoint3 exact[12];
                        KVS::IntPair faces[4];
                        TetrahedronFaces(p, exact, faces);
                        AppendExactCell(working, exact, 12, faces, 4);
                        continue;
                    }
                    for (int32_t n = piecesOfPart.first; n < piecesOfPart.second; ++n) {
                        KVG::PieceInTetrahedronFaces(*stratum.incidence, clipped, pieces.partPieces.items[n], p);
                        if (clipped.groupCount > 0)
                            AppendExactCell(working, clipped.items, clipped.itemCount, clipped.groups,
                                            clipped.groupCount);
                        clipped.Clear();
                    }
                }
            }
        }
    }
    // Ownership moves to the result; emptying the working list keeps its destructor from freeing
    // the cells just handed over. An exception before this point leaves the result empty.
    result.cells = working.cells;
    working.cells = {};
}

} // namespace TSRO
