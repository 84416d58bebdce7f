// The lattice the quad and the volume meshes of a fitted surface are made on:
// a × a samples in every part of every cell (in each of `sampleLayers`
// layers), numbered where the part holds them, and the corners around them
// (in `cornerLayers` layers), shared between parts that continue into each
// other; then, behind each lateral side of a sample, what lies there: a
// sample, a fault or nothing. And the sweep both relaxations repeat.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/meshes/TessellationSupport.h"

namespace KVG {

// One lateral step of the lattice: the offset to the neighbouring sample
// (row, column), which is also the neighbouring cell, and the continuation
// tests of a part into that cell and back.
struct LatticeStep {
    int32_t drow, dcol;
    bool (*forward)(const FaultCellPieces&, int32_t, int32_t) noexcept;
    bool (*back)(const FaultCellPieces&, int32_t, int32_t) noexcept;
};

class PartLattice {
public:
    // KVS::EOverflow for tables beyond int32.
    PartLattice(const SurfaceFieldView& surface, int32_t a, int32_t sampleLayers, int32_t cornerLayers);
    virtual ~PartLattice() = default;
    PartLattice(const PartLattice&) = delete;
    PartLattice& operator=(const PartLattice&) = delete;

    // Numbers the samples (Q of them), then the corners (C of them).
    void SamplePass();
    void CornerPass();

    // Sample (layer k, row l, column m) of a part: INT_MAX where the part
    // holds no sample. Corner (layer k, row i, column j), i and j in 0..a.
    int32_t& Sample(int32_t part, int32_t k, int32_t l, int32_t m) const
    {
        return sample[part * samplesPerPart + (k * a + l) * a + m];
    }
    int32_t& Corner(int32_t part, int32_t k, int32_t i, int32_t j) const
    {
        return corner[part * cornersPerPart + (k * (a + 1) + i) * (a + 1) + j];
    }

    // What lies behind the lateral side `step` of sample (k, l, m) of part P
    // in cell (row, col): {n, n} sample n; {INT_MAX, INT_MAX} nothing (the
    // window's border); {INT_MAX, f} a fault f that P lies in front of,
    // {f, INT_MAX} one it lies behind. KVS::EInternal when the parts do not
    // say.
    KVS::IntPair LateralSide(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t m,
                             const LatticeStep& step) const;
    // The fault between parts A and B: {INT_MAX, f} when A holds the link to
    // B, {f, INT_MAX} when B holds it; KVS::EInternal when neither does.
    KVS::IntPair FaultSide(int32_t A, int32_t B) const;
    // The part other than P of the cell that holds the point of sample
    // (k, r, c) of cell (row, col), r and c possibly one outside 0..a - 1,
    // on part P's surface (P0 the part the sample was taken from).
    int32_t LocateNeighbourPart(int32_t row, int32_t col, int32_t P0, int32_t P, int32_t k, int32_t r,
                                int32_t c) const;

    // Whether fine (x, y), at the value `value` of a field there, lies
    // across a fault from the parts `holds` accepts: in a part of its cell
    // that `holds` refuses and in none that it accepts (an uncut part holds
    // every point of its cell; the pieces are closed). False outside the
    // window and for a value without a place.
    template <class Holds>
    bool Across(double x, double y, double value, Holds&& holds) const
    {
        IntPoint3 pt;
        KVS::IntPair parts;
        if (!PointAt(x, y, value, pt, parts))
            return false;
        bool refused = false;
        for (int32_t w = parts.first; w < parts.second; ++w)
            if (PartHoldsPoint(w, pt)) {
                if (holds(w))
                    return false;
                refused = true;
            }
        return refused;
    }

    // A point of a way back: fine x and y, and a depth where the lattice has
    // layers.
    struct WayPoint {
        double x, y, depth;
    };
    // Where a corner that the relaxation carried across a fault to `end`
    // comes back to, `across`(point) telling whether a point lies across it:
    // from the first of `starts` that lies on its side towards `end`, the
    // last point before the fault (to a fine unit), drawn back by a 64th of a
    // sub-cell where that is still on the side. False, and `back` untouched,
    // when `end` lies on the side or none of the starts does.
    template <class Across>
    bool BackOnOwnSide(const WayPoint* starts, int32_t count, const WayPoint& end, Across&& across,
                       WayPoint& back) const
    {
        if (!across(end))
            return false;
        for (int32_t i = 0; i < count; ++i) {
            const WayPoint& o = starts[i];
            if (across(o))
                continue;
            auto on = [&](double t) {
                return WayPoint{o.x + t * (end.x - o.x), o.y + t * (end.y - o.y), o.depth + t * (end.depth - o.depth)};
            };
            const double length = std::max(std::hypot(end.x - o.x, end.y - o.y), 1.0);
            double in = 0.0, out = 1.0;
            while ((out - in) * length > 1.0) {
                const double t = (in + out) / 2.0;
                (across(on(t)) ? out : in) = t;
            }
            const double drawn = std::max(0.0, in - double(U) / 64.0 / length);
            back = on(across(on(drawn)) ? in : drawn);
            return true;
        }
        return false;
    }

    KVS::IntPair CellParts(int32_t row, int32_t col) const
    {
        return pieces.cellParts.rows[row - s.low.rows][col - s.low.columns];
    }
    bool InWindow(int32_t row, int32_t col) const
    {
        return row >= s.low.rows && row < s.high.rows && col >= s.low.columns && col < s.high.columns;
    }
    bool HasPieces(int32_t part) const
    {
        const KVS::IntPair g = pieces.partPieces.groups[part];
        return g.second > g.first;
    }

    template <class F>
    void ForEachPart(F&& f) const
    {
        for (int32_t row = s.low.rows; row < s.high.rows; ++row)
            for (int32_t col = s.low.columns; col < s.high.columns; ++col) {
                const KVS::IntPair parts = CellParts(row, col);
                for (int32_t p = parts.first; p < parts.second; ++p)
                    f(row, col, p);
            }
    }

    const SurfaceFieldView& s;
    const FaultCellPieces& pieces;
    const int32_t a;
    const int32_t U;
    const int32_t partCount;
    const int32_t sampleLayers;
    const int32_t cornerLayers;
    int32_t Q = 0;
    int32_t C = 0;

protected:
    // The part's nine stencil values in sample layer k.
    virtual void PartCoefficients(int32_t part, int32_t k, double coef[9]) const = 0;

private:
    KVS::ArraySlice<const int32_t> PieceSlice(int32_t part) const;
    bool PointAt(double x, double y, double value, IntPoint3& pt, KVS::IntPair& parts) const;
    bool PartHoldsPoint(int32_t part, const IntPoint3& pt) const;
    bool IsPieceOf(int32_t piece, int32_t part) const;
    bool FineZ(const double coef[9], int32_t l, int32_t m, int32_t& z) const;
    void Copy(int32_t from, int32_t fi, int32_t fj, int32_t to, int32_t ti, int32_t tj) const;

    int32_t samplesPerPart;
    int32_t cornersPerPart;
    float zLow;
    float zHigh;
    TessellationSupport::Block<double> basis; // a × 3
    TessellationSupport::Block<int32_t> sample;
    TessellationSupport::Block<int32_t> corner;
};

// One sweep's update of a relaxation: every offset i that is not fixed moves
// by half its correction rhs[i] / diagonal[i]. True when the largest squared
// move is at most `tolerance` (the relaxation has settled);
// GTSR::Exeptions::ECalcImpossible for a move that is not a number, or at
// the control's cap of sweeps; else the progress item, when given, hears the
// share of the cap used and may stop the work (GTSR::Exeptions::EAborted).
bool RelaxationSweepSettles(double* offsets, const double* diagonal, const double* rhs, const uint8_t* fixed,
                            int32_t count, double tolerance, int32_t iteration, const QuadRelaxationControl& control);

} // namespace KVG
