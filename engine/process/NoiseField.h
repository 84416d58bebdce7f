// The process system of a stochastic fit over one window of spline
// coefficients: the band of the process matrix, one noise row per
// realisation drawn at construction, and the groups of dense conditioning
// rows. The process solver reads it through the virtual operations below and
// writes each realisation's process values back over its noise row.
//
// Coefficients are pairs (x, y) = (CellPair::row, CellPair::col). The window
// [low, high) is numbered x-major with y running fastest; N is its size.
// Band place s(d) (BandMatrix2D::OffsetPlace) holds, at cell p - low, the
// entry between p and p + d for the offsets d whose neighbour does not follow
// p in that order.
//
// The noise comes from the calling thread's runtime generator (Win::CrtRand):
// a field built on a fresh thread always draws the same values, and a second
// field on the same thread continues the sequence.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/Containers.h"

// One group of conditioning rows, all arrays of the same K: K coefficient
// rows of N doubles in window order, K diagonal terms and K right-hand values
// (the same for every realisation).
struct ProcessGroup {
    Table2D<double> vectors{};
    KVS::Array<double> diagonal{};
    KVS::Array<double> values{};

    void Free() noexcept;
};

// Sum of six uniform 15-bit draws scaled to mean 0, variance 1, bounded by
// +-3 sqrt 2 (sqrt 2 / 32767 per unit, offset 3 sqrt 2).
constexpr double kNoiseScale = 4.315969000436705e-05;
constexpr double kNoiseOffset = 4.242640687119286;
double DrawNoiseValue() noexcept;

class NoiseField {
public:
    NoiseField() noexcept = default;
    NoiseField(const NoiseField&) = delete;
    NoiseField& operator=(const NoiseField&) = delete;
    virtual ~NoiseField() { Free(); }

    // Build the field of order 3 (Quad) or 4 (Cubic): the realisation grids
    // are borrowed (their element [0][0] stands for coefficient `origin`),
    // the band is zero and every noise row is drawn. Earlier contents are
    // freed first. KVS::ERange for a reversed window or a negative grid
    // count, KVS::EOverflow when N leaves int32, KVS::EOutOfMemory when the
    // band or the R x N noise would not fit (checked before allocating); on a
    // failure the field is left empty.
    void NoiseFieldQuad(const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
                        CellPair high);
    void NoiseFieldCubic(const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
                         CellPair high);

    // Adds v to the symmetric entry of (p, q), each unordered pair once.
    // Both inside: the band. One outside: its known value times v leaves the
    // inside coefficient's noise in every realisation. Both outside: nothing.
    // Real is the element type of the grids. KVS::ERange for a pair further
    // apart than the band or a known value outside its grid; KVS::EParam
    // when Order or Real does not match the field's order or its grids.
    template <int Order, class Real>
    void AddEntry(CellPair p, CellPair q, double v);
    void AddEntryQuadF(CellPair p, CellPair q, double v) { AddEntry<3, float>(p, q, v); }
    void AddEntryQuadD(CellPair p, CellPair q, double v) { AddEntry<3, double>(p, q, v); }
    void AddEntryCubicF(CellPair p, CellPair q, double v) { AddEntry<4, float>(p, q, v); }
    void AddEntryCubicD(CellPair p, CellPair q, double v) { AddEntry<4, double>(p, q, v); }

    // Appends a group, taking over its arrays (the caller's record is left
    // empty). KVS::ERange when its row count or row length does not match
    // the other arrays or the window.
    void AppendGroup(ProcessGroup& group);

    // ---- what the process solver reads (all on the fitting thread; indices
    // are the caller's to keep inside)
    virtual int32_t Order() const noexcept { return order_; }
    virtual int32_t RhsCount() const noexcept { return grids_.count; }
    virtual void LowCorner(CellPair* out) const noexcept { *out = low_; }
    virtual void HighCorner(CellPair* out) const noexcept { *out = high_; }
    virtual int32_t GroupCount() const noexcept { return groups_.count; }
    virtual int32_t GroupRowCount(int32_t g) const noexcept { return groups_.items[g].vectors.rowCount; }
    // Both inside and at most Order() - 1 apart along each axis.
    virtual double MatrixEntry(CellPair p, CellPair q) const noexcept;
    virtual double Rhs(int32_t k, CellPair p) const noexcept { return noise_.rows[k][Index(p)]; }
    virtual void SetSolution(int32_t k, CellPair p, double v) noexcept { noise_.rows[k][Index(p)] = v; }
    virtual double ConstraintCoefficient(int32_t g, int32_t r, CellPair p) const noexcept
    {
        return groups_.items[g].vectors.rows[r][Index(p)];
    }
    virtual double ConstraintDiagonal(int32_t g, int32_t r) const noexcept { return groups_.items[g].diagonal[r]; }
    virtual double ConstraintRhs(int32_t g, int32_t, int32_t r) const noexcept { return groups_.items[g].values[r]; }

    // ---- direct reads
    int32_t Size() const noexcept { return size_; }
    CellPair Origin() const noexcept { return origin_; }
    bool Inside(CellPair p) const noexcept
    {
        return p.row >= low_.row && p.row < high_.row && p.col >= low_.col && p.col < high_.col;
    }
    int32_t Index(CellPair p) const noexcept { return (p.row - low_.row) * (high_.col - low_.col) + (p.col - low_.col); }
    // R rows of N: the noise before the solve, the process values after it.
    const Table2D<double>& Noise() const noexcept { return noise_; }
    const Table2D<double>& BandPlace(int32_t s) const noexcept { return band_[s]; }

    void Free() noexcept;

private:
    void Build(int32_t order, const KnownCoefficientTable* grids, int32_t count, CellPair origin, CellPair low,
               CellPair high);
    double KnownValue(int32_t k, CellPair p) const;

    int32_t order_ = 0;
    CellPair origin_{}, low_{}, high_{};
    int32_t size_ = 0;
    KVS::Array<KnownCoefficientTable> grids_{};
    OwnedTable2D<double> band_[BandMatrix2D::kMaxPlaces]{};
    OwnedTable2D<double> noise_{};
    KVS::DynArray<ProcessGroup> groups_{};
};
