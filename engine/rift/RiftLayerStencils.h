// Linear equations over the free coefficients of a rifted field: items the
// solve must meet exactly (interpolated points and slopes) and, later, the
// bounds the limit passes hold. The solver reads them only through the four
// operations of RiftEquation; terms of coefficients outside the band window
// are folded into the value when an equation is made, so nothing outside is
// visited again.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/rift/RiftBandMatrix.h"

// One term of an equation as the solver collects it.
struct RiftStencilEntry {
    int32_t row;
    int32_t col;
    int32_t block;
    double coefficient;
};

class RiftEquation {
public:
    virtual ~RiftEquation() = default;

    // Some term has its node in [lo, hi) and a non-zero coefficient (a NaN
    // counts as zero).
    virtual bool TouchesWindow(CellPair lo, CellPair hi) const = 0;
    // Appends those terms, row offset outer, column offset inner.
    virtual void CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair lo, CellPair hi) const = 0;
    virtual double Value() const = 0;
    virtual void SetValue(double x) = 0;

    static bool IsNonZero(double c) noexcept { return c < 0.0 || c > 0.0; }
};

// The K x K nodes of one cell from origin, each with its block: coefficient
// [r][q] = a weights[K r + q] for a node inside the band window; a node
// outside gets 0 and the value loses a weights[K r + q] times its fixed
// value, read as Real (the task's precision) from the band's store.
template <int K>
class RiftLayerStencilT final : public RiftEquation {
public:
    template <class Real>
    static RiftLayerStencilT Make(const RiftBandMatrixT<K>& band, CellPair origin, const int32_t* blocks,
                                  const double* weights, double multiplier, double value);

    bool TouchesWindow(CellPair lo, CellPair hi) const override;
    void CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair lo, CellPair hi) const override;
    double Value() const override { return value; }
    void SetValue(double x) override { value = x; }

    CellPair origin{};
    int32_t blocks[K][K]{};
    double coefficients[K][K]{};
    double value = 0.0;
};
using RiftLayerStencil = RiftLayerStencilT<3>;
using RiftLayerStencilCubic = RiftLayerStencilT<4>;

// One coefficient: x inside the band window; outside, 0 and value
// v - x times its fixed value.
class RiftSingleTermEquation final : public RiftEquation {
public:
    template <int K, class Real>
    static RiftSingleTermEquation Make(const RiftBandMatrixT<K>& band, const RiftBasisKey& key, double x, double v);

    bool TouchesWindow(CellPair lo, CellPair hi) const override;
    void CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair lo, CellPair hi) const override;
    double Value() const override { return value; }
    void SetValue(double x) override { value = x; }

    RiftBasisKey key{};
    double coefficient = 0.0;
    double value = 0.0;
};

// The equations of one group, owned by it, and its weighted entries
// {equation index, 0, weight}.
struct RiftEquationGroup {
    KVS::DynArray<RiftEquation*> equations{};
    KVS::DynArray<MatrixEntry> keys{};

    // Destroys the equations, last first, and frees both arrays; the group is
    // empty afterwards.
    void Free() noexcept;
};

// Moves a copy of `equation` to the heap and appends it; returns its index.
// KVS::EOverflow at INT_MAX equations, KVS::EOutOfMemory; on a failure the
// group is as it was.
template <class Equation>
int32_t AppendRiftEquation(RiftEquationGroup& group, const Equation& equation);
