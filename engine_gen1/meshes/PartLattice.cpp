/*
 * Numbers the samples and corners of a surface's parts in two tables where INT_MAX stands for no
 * number, then tells what lies behind a sample's lateral side. The constructor sizes both tables
 * and precomputes the weights used to evaluate a part's surface. SamplePass must run before
 * CornerPass, which in a cut part numbers new corners only around numbered samples, and before
 * LateralSide, which takes a missing number for a place that P does not hold.
 * RelaxationSweepSettles shares none of this state and works on its caller's arrays.
 */
#include "engine_gen1/meshes/PartLattice.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/meshes/MeshExactOps.h"
#include "engine_gen1/meshes/PartCornerSharing.h"

namespace KVG {

using namespace TessellationSupport;

PartLattice::PartLattice(const SurfaceFieldView& surface, int32_t a_, int32_t sampleLayers_, int32_t cornerLayers_)
    : s(surface), pieces(*surface.pieces), a(a_), U(kFineCellSide / a_),
      partCount(surface.pieces->partPieces.groupCount), sampleLayers(sampleLayers_), cornerLayers(cornerLayers_)
{
    // With a = 4, one sample layer and two corner layers, a part takes 16 samples and 50 corners.
    samplesPerPart = CheckedMul(sampleLayers, CheckedMul(a, a));
    cornersPerPart = CheckedMul(cornerLayers, CheckedMul(a + 1, a + 1));
    zLow = float(s.box.minZ);
    zHigh = float(s.box.maxZ);
    // Sample i sits in the middle of its sub-cell, so its weights are taken at (2i + 1) / 2a,
    // which is 0.25 and 0.75 for a = 2. One table serves both rows and columns.
    basis = Block<double>::Adopt(KVS::AllocBlock<double>(3 * a));
    for (int32_t i = 0; i < a; ++i)
        QuadraticWeights(double(2 * i + 1) / double(2 * a), &basis[3 * i]);
    sample = Repeated<int32_t>(CheckedMul(samplesPerPart, partCount), INT_MAX);
    corner = Repeated<int32_t>(CheckedMul(cornersPerPart, partCount), INT_MAX);
}

KVS::ArraySlice<const int32_t> PartLattice::PieceSlice(int32_t part) const
{
    const KVS::IntPair g = pieces.partPieces.groups[part];
    return KVS::ArraySlice<const int32_t>{g.first, g.second, pieces.partPieces.items};
}

bool PartLattice::IsPieceOf(int32_t piece, int32_t part) const
{
    const KVS::IntPair g = pieces.partPieces.groups[part];
    for (int32_t i = g.first; i < g.second; ++i)
        if (pieces.partPieces.items[i] == piece)
            return true;
    return false;
}

// The sample's value in fine Z, clamped to the box; false for a value
// without a place (NaN), which then lies in no piece.
bool PartLattice::FineZ(const double coef[9], int32_t l, int32_t m, int32_t& z) const
{
    const float value = float(Evaluate(coef, &basis[3 * l], &basis[3 * m]));
    float f = s.metric->ToFineZ(value);
    if (f < zLow)
        f = zLow;
    if (f > zHigh)
        f = zHigh;
    if (std::isnan(f))
        return false;
    z = int32_t(f);
    return true;
}

void PartLattice::Copy(int32_t from, int32_t fi, int32_t fj, int32_t to, int32_t ti, int32_t tj) const
{
    for (int32_t k = 0; k < cornerLayers; ++k) {
        const int32_t x = Corner(from, k, fi, fj);
        int32_t& y = Corner(to, k, ti, tj);
        // A number below C has been given out, so the first number a corner gets stays. An INT_MAX
        // copied from an unnumbered corner leaves this one open for a later copy or a fresh
        // number.
        if (y >= C)
            y = x;
    }
}

void PartLattice::SamplePass()
{
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        // A part without pieces fills its cell, so all its samples are numbered without computing
        // a height.
        if (!HasPieces(p)) {
            for (int32_t k = 0; k < sampleLayers; ++k)
                for (int32_t l = 0; l < a; ++l)
                    for (int32_t m = 0; m < a; ++m)
                        Sample(p, k, l, m) = Q++;
            return;
        }
        for (int32_t k = 0; k < sampleLayers; ++k) {
            double coef[9];
            PartCoefficients(p, k, coef);
            for (int32_t l = 0; l < a; ++l)
                for (int32_t m = 0; m < a; ++m) {
                    IntPoint3 pt{col * kFineCellSide + (2 * m + 1) * U / 2, row * kFineCellSide + (2 * l + 1) * U / 2,
                                 0};
                    // FineZ fills pt.z before the containment test reads it, so the order of the
                    // two conditions matters.
                    if (FineZ(coef, l, m, pt.z) && CellPiecesContainPoint(*s.incidence, PieceSlice(p), pt))
                        Sample(p, k, l, m) = Q++;
                }
        }
    });
}

void PartLattice::CornerPass()
{
    // A sample layer lies between corner layers k and k + deeper.
    const int32_t deeper = cornerLayers - sampleLayers;
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        // ForEachPart goes by rising row, then rising column, so the cells below and to the left
        // have been through this pass and their corners can be copied. At the window's low borders
        // there is no such cell.
        const bool lower = row > s.low.rows, left = col > s.low.columns, right = col < s.high.columns - 1;
        if (!HasPieces(p)) {
            if (lower && left)
                Copy(CellParts(row - 1, col - 1).first, a, a, p, 0, 0);
            if (lower)
                for (int32_t j = 0; j <= a; ++j)
                    Copy(CellParts(row - 1, col).first, a, j, p, 0, j);
            if (left)
                for (int32_t i = 0; i <= a; ++i)
                    Copy(CellParts(row, col - 1).first, i, a, p, i, 0);
            for (int32_t k = 0; k < cornerLayers; ++k)
                for (int32_t i = 0; i <= a; ++i)
                    for (int32_t j = 0; j <= a; ++j)
                        if (Corner(p, k, i, j) >= C)
                            Corner(p, k, i, j) = C++;
            return;
        }
        ShareSubCellCorners(
            pieces, p, row, col, lower, left, right, a, [this](int32_t r, int32_t c) { return CellParts(r, c); },
            [this](int32_t u, int32_t i, int32_t j, int32_t q, int32_t i2, int32_t j2) { Copy(u, i, j, q, i2, j2); });
        for (int32_t k = 0; k < sampleLayers; ++k)
            for (int32_t l = 0; l < a; ++l)
                for (int32_t m = 0; m < a; ++m) {
                    // A cut part gives new numbers only to corners around samples it holds, so
                    // some of its corners may stay INT_MAX.
                    if (Sample(p, k, l, m) == INT_MAX)
                        continue;
                    // With equal layer counts deeper is 0 and a sample has four corners; with one
                    // more corner layer it is 1 and the sample has eight, on layers k and k + 1.
                    for (int32_t dk = 0; dk <= deeper; ++dk) {
                        const int32_t lm[4][2] = {{l, m}, {l, m + 1}, {l + 1, m}, {l + 1, m + 1}};
                        for (const auto& c : lm)
                            if (Corner(p, k + dk, c[0], c[1]) >= C)
                                Corner(p, k + dk, c[0], c[1]) = C++;
                    }
                }
    });
}

KVS::IntPair PartLattice::FaultSide(int32_t A, int32_t B) const
{
    const FaultCellIncidence& inc = *s.incidence;
    // A piece in front of a fault holds {neighbour, pieceCount + f} with the
    // neighbour the smaller number; which side finds it picks the slot.
    auto find = [&](int32_t from, int32_t other, int32_t& fault) {
        const KVS::IntPair g = pieces.partPieces.groups[from];
        for (int32_t i = g.first; i < g.second; ++i) {
            const KVS::IntPair links = inc.pieceLinks.groups[pieces.partPieces.items[i]];
            for (int32_t e = links.first; e < links.second; ++e) {
                const KVS::IntPair link = inc.pieceLinks.items[e];
                if (link.first < link.second && IsPieceOf(link.first, other)) {
                    fault = CrossedFault(inc.pieceCount, link);
                    if (fault != INT_MAX)
                        return true;
                }
            }
        }
        return false;
    };
    int32_t fault = INT_MAX;
    // A is searched first, so its link decides should both parts hold one.
    if (find(A, B, fault))
        return KVS::IntPair{INT_MAX, fault};
    if (find(B, A, fault))
        return KVS::IntPair{fault, INT_MAX};
    throw KVS::EInternal();
}

int32_t PartLattice::LocateNeighbourPart(int32_t row, int32_t col, int32_t P0, int32_t P, int32_t k, int32_t r,
                                         int32_t c) const
{
    double coef[9];
    PartCoefficients(P, k, coef);
    // On P0's own surface an index outside the cell is clamped to the nearest edge sample.
    // LateralSide passes a different P only from the neighbour cell, where the index wraps
    // instead: for a = 4, r = 4 becomes 3 in the first case and 0 in the second.
    const int32_t br = P == P0 ? std::clamp(r, 0, a - 1) : (r + a) % a;
    const int32_t bc = P == P0 ? std::clamp(c, 0, a - 1) : (c + a) % a;
    IntPoint3 pt{col * kFineCellSide + (2 * c + 1) * U / 2, row * kFineCellSide + (2 * r + 1) * U / 2, 0};
    // For a = 4, r = -1 gives 3 / 4 - 1 = -1, r = 2 gives 0 and r = 4 gives 1. Adding a first
    // keeps the division off negative numbers, which would round towards zero.
    const int32_t cellRow = row + (r + a) / a - 1, cellCol = col + (c + a) / a - 1;
    if (!InWindow(cellRow, cellCol) || !FineZ(coef, br, bc, pt.z))
        throw KVS::EInternal();
    const KVS::IntPair parts = CellParts(cellRow, cellCol);
    for (int32_t w = parts.first; w < parts.second; ++w)
        if (w != P && CellPiecesContainPoint(*s.incidence, PieceSlice(w), pt))
            return w;
    throw KVS::EInternal();
}

bool PartLattice::PointAt(double x, double y, double value, IntPoint3& pt, KVS::IntPair& parts) const
{
    double row = std::floor(y / kFineCellSide), col = std::floor(x / kFineCellSide);
    // The window's upper and right borders close its last cells.
    if (row == s.high.rows && y == row * kFineCellSide)
        row -= 1;
    if (col == s.high.columns && x == col * kFineCellSide)
        col -= 1;
    // Negating the range test also rejects a NaN coordinate, for which each comparison is false,
    // before anything is converted to an integer.
    if (!(row >= s.low.rows && row < s.high.rows && col >= s.low.columns && col < s.high.columns))
        return false;
    float f = s.metric->ToFineZ(float(value));
    if (f < zLow)
        f = zLow;
    if (f > zHigh)
        f = zHigh;
    if (std::isnan(f))
        return false;
    pt = IntPoint3{int32_t(std::floor(x)), int32_t(std::floor(y)), int32_t(f)};
    parts = CellParts(int32_t(row), int32_t(col));
    return true;
}

bool PartLattice::PartHoldsPoint(int32_t part, const IntPoint3& pt) const
{
    return !HasPieces(part) || CellPiecesContainPoint(*s.incidence, PieceSlice(part), pt);
}

KVS::IntPair PartLattice::LateralSide(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t m,
                                      const LatticeStep& step) const
{
    const int32_t nl = l + step.drow, nm = m + step.dcol;
    if (nl >= 0 && nl < a && nm >= 0 && nm < a) {
        // A sample inside the cell that P does not hold must lie in another part of the same cell,
        // so a fault separates the two.
        const int32_t n = Sample(P, k, nl, nm);
        if (n != INT_MAX)
            return KVS::IntPair{n, n};
        return FaultSide(P, LocateNeighbourPart(row, col, P, P, k, nl, nm));
    }
    const int32_t nrow = row + step.drow, ncol = col + step.dcol;
    if (!InWindow(nrow, ncol))
        return KVS::IntPair{INT_MAX, INT_MAX};
    // The neighbour cell's sample next to this one.
    const int32_t rl = (nl + a) % a, rm = (nm + a) % a;
    int32_t hits = 0, misses = 0, hit = INT_MAX, missed = INT_MAX;
    const KVS::IntPair parts = CellParts(nrow, ncol);
    for (int32_t u = parts.first; u < parts.second; ++u) {
        if (!step.forward(pieces, P, u))
            continue;
        const int32_t n = Sample(u, k, rl, rm);
        if (n != INT_MAX) {
            ++hits;
            hit = n;
        } else {
            ++misses;
            missed = u;
        }
    }
    // Several continuations that hold the sample, or several that all miss it, leave no single
    // surface to follow.
    if (hits > 1 || (hits == 0 && misses > 1))
        throw KVS::EInternal();
    if (hits == 1)
        return KVS::IntPair{hit, hit};
    // A single continuation that misses the sample is followed on its own surface in the neighbour
    // cell; with none, P's surface is carried across. If the part V found there continues back
    // into a part z of this cell, the fault is the one between P and z. Otherwise it is the one
    // between W and V.
    const int32_t W = misses == 1 ? missed : P;
    const int32_t V = LocateNeighbourPart(row, col, P, W, k, nl, nm);
    const KVS::IntPair own = CellParts(row, col);
    for (int32_t z = own.first; z < own.second; ++z)
        if (step.back(pieces, V, z))
            return FaultSide(P, z);
    return FaultSide(W, V);
}

bool RelaxationSweepSettles(double* offsets, const double* diagonal, const double* rhs, const uint8_t* fixed,
                            int32_t count, double tolerance, int32_t iteration, const QuadRelaxationControl& control)
{
    double largest = 0.0;
    bool lost = false;
    for (int32_t i = 0; i < count; ++i) {
        if (fixed[i])
            continue;
        // Only half the correction is applied, so the squared move is delta * delta / 4: a delta
        // of 0.2 moves the offset by 0.1 and counts as 0.01.
        const double delta = rhs[i] / diagonal[i];
        offsets[i] += delta / 2.0;
        // std::max passes a NaN over: it is looked for on its own.
        lost = lost || std::isnan(delta);
        largest = std::max(largest, delta * delta / 4.0);
    }
    if (lost || std::isnan(largest))
        throw GTSR::Exeptions::ECalcImpossible();
    // Settling is tested before the cap, so a sweep that reaches the cap still succeeds when its
    // moves are small enough.
    if (largest <= tolerance)
        return true;
    if (iteration >= control.maxIterations)
        throw GTSR::Exeptions::ECalcImpossible();
    if (control.progress)
        ReportOrStop(*control.progress,
                     ProgressPoint(control.from, control.to, double(iteration) / control.maxIterations));
    return false;
}

} // namespace KVG
