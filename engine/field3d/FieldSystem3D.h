// The normal equations of one flat 3D spline field: a symmetric band matrix
// over a box of coefficients, kept as one table per coefficient offset, and
// its right-hand side, which the solve overwrites with the solution.
//
// Coefficient triples are ordered (z, y, x), x innermost, in every table and
// flat vector. Two coefficients interact when they differ by at most K =
// Order - 1 along every axis; the entry between them is stored once, at the
// row of the later of the two under the (non-positive) offset to the earlier
// one, so assembly adds to a fixed table per offset and a product touches
// each stored entry once for both halves of the matrix.
#pragma once

#include <cstdint>

struct CellTriple {
    int32_t z, y, x;
    friend bool operator==(const CellTriple&, const CellTriple&) = default;
};

template <int Order, class Real>
class FieldSystem3D {
    static_assert(Order == 3 || Order == 4);

public:
    static constexpr int kHalfWidth = Order - 1;            // K
    static constexpr int kWidth = 2 * kHalfWidth + 1;       // offsets per axis
    static constexpr int kSlots = (kHalfWidth + 1) * kWidth * kWidth;
    static constexpr int kStoredSlots = (kWidth * kWidth * kWidth + 1) / 2;
    static constexpr int kDiagonalSlot = kStoredSlots - 1;

    // The slot of offset d (dz in [-K, 0], dy and dx in [-K, K]).
    static constexpr int SlotOf(int dz, int dy, int dx) noexcept
    {
        return ((dz + kHalfWidth) * kWidth + (dy + kHalfWidth)) * kWidth + (dx + kHalfWidth);
    }

    // A zero system over the coefficient box [coefLo, coefHi) of a field
    // whose cells are [cellLo, cellHi): every coefficient of the field,
    // [cellLo, cellHi + K), is solved for, so a box with any coefficient
    // must be that one. Refused before anything is allocated: a box with a
    // negative extent or another non-empty box (KVS::ERange), a system
    // larger than the engine may allocate (KVS::EOutOfMemory). An extent of
    // 0 gives an empty system. A failed allocation frees what was made.
    FieldSystem3D(CellTriple cellLo, CellTriple cellHi, CellTriple coefLo, CellTriple coefHi);
    ~FieldSystem3D();
    FieldSystem3D(const FieldSystem3D&) = delete;
    FieldSystem3D& operator=(const FieldSystem3D&) = delete;

    static constexpr int32_t OrderValue() noexcept { return Order; }
    CellTriple LowCorner() const noexcept { return coefLo_; }
    CellTriple HighCorner() const noexcept { return coefHi_; }
    CellTriple CellLow() const noexcept { return cellLo_; }
    CellTriple CellHigh() const noexcept { return cellHi_; }
    // Coefficients in the box, the length of every flat vector over it.
    int64_t Count() const noexcept { return count_; }
    bool Inside(CellTriple a) const noexcept;
    // Position of a (inside the box) in the flat vectors.
    int64_t FlatIndex(CellTriple a) const noexcept;

    // ---- assembly. b must not come after a in the linear order, and differ
    // from it by at most K on every axis. A coefficient outside the box is
    // none of the field's: a pair or a value with it adds nothing.
    void AddEntry(CellTriple a, CellTriple b, double v) noexcept;
    void AddRhs(CellTriple a, double v) noexcept;

    // ---- the solver's view; coefficients inside the box, within K of each
    // other (not checked). MatrixEntry takes a and b in either order.
    double MatrixEntry(CellTriple a, CellTriple b) const noexcept;
    double Rhs(CellTriple a) const noexcept;
    void SetSolution(CellTriple a, double v) noexcept;

    // y = A x over the box in the linear order. Both have `length` cells;
    // a length other than Count() throws KVS::ERange and leaves y alone.
    void Multiply(const double* x, int64_t length, double* y) const;

private:
    double& Cell(int slot, CellTriple a) const noexcept { return slots_[slot][FlatIndex(a)]; }
    CellTriple cellLo_, cellHi_, coefLo_, coefHi_;
    int32_t extentZ_ = 0, extentY_ = 0, extentX_ = 0;
    int64_t count_ = 0;
    double* slots_[kStoredSlots] = {};
    double* rhs_ = nullptr;
};
