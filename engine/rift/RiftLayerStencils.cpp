/*
 * Makes the exact equations of a rifted field and keeps them in groups. Make settles at creation
 * which nodes lie in the band window: terms inside keep a coefficient, terms outside move into the
 * value, so later window queries need no band. AppendRiftEquation puts a heap copy into a group,
 * which owns it until Free.
 */
#include "engine/rift/RiftLayerStencils.h"

#include <memory>
#include <new>

#include "base/Owned.h"
#include "engine/spline/Containers.h"

namespace {

bool InWindow(int32_t row, int32_t col, CellPair lo, CellPair hi) noexcept
{
    return InsideWindow(CellPair{row, col}, lo, hi);
}

// The fixed value of a key outside the band window, as the band reads it.
template <int K, class Real>
double FixedValue(const RiftBandMatrixT<K>& band, CellPair node, int32_t block)
{
    const NodeBlockRange range = band.NodeBlocks(node);
    // Blocks count from 0 within their node: a range of 40 to 42 lets block 1 read store index 41,
    // and block 2 throws.
    if (block < 0 || block >= range.end - range.first)
        throw KVS::EInternal();
    return band.template Known<Real>(int64_t(range.first) + block);
}

} // namespace

template <int K>
template <class Real>
RiftLayerStencilT<K> RiftLayerStencilT<K>::Make(const RiftBandMatrixT<K>& band, CellPair origin,
                                                const int32_t* blocks, const double* weights, double multiplier,
                                                double value)
{
    RiftLayerStencilT s;
    s.origin = origin;
    s.value = value;
    for (int r = 0; r < K; ++r) {
        for (int q = 0; q < K; ++q) {
            const int k = K * r + q;
            const CellPair node{origin.row + r, origin.col + q};
            s.blocks[r][q] = blocks[k];
            const double c = multiplier * weights[k];
            if (band.Inside(node)) {
                s.coefficients[r][q] = c;
            } else {
                s.coefficients[r][q] = 0.0;
                // With c = 0.25, a fixed value of 4 and a value of 10, 9 remains for the free
                // terms. IsNonZero is false for NaN too, so such a weight skips both the read and
                // the block check.
                if (IsNonZero(c))
                    s.value -= c * FixedValue<K, Real>(band, node, blocks[k]);
            }
        }
    }
    return s;
}

template <int K>
bool RiftLayerStencilT<K>::TouchesWindow(CellPair lo, CellPair hi) const
{
    // The same test as in CollectEntries, so this is true exactly when that has something to
    // append.
    for (int r = 0; r < K; ++r)
        for (int q = 0; q < K; ++q)
            if (IsNonZero(coefficients[r][q]) && InWindow(origin.row + r, origin.col + q, lo, hi))
                return true;
    return false;
}

template <int K>
void RiftLayerStencilT<K>::CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair lo, CellPair hi) const
{
    // Adds to what the sink already holds; a caller that reuses the sink resets its count first.
    for (int r = 0; r < K; ++r) {
        for (int q = 0; q < K; ++q) {
            if (IsNonZero(coefficients[r][q]) && InWindow(origin.row + r, origin.col + q, lo, hi))
                KVS::Append(sink, RiftStencilEntry{origin.row + r, origin.col + q, blocks[r][q], coefficients[r][q]});
        }
    }
}

template <int K, class Real>
RiftSingleTermEquation RiftSingleTermEquation::Make(const RiftBandMatrixT<K>& band, const RiftBasisKey& key, double x,
                                                    double v)
{
    RiftSingleTermEquation e;
    e.key = key;
    e.value = v;
    const CellPair node{key.row, key.col};
    if (band.Inside(node)) {
        e.coefficient = x;
    } else if (IsNonZero(x)) {
        // The coefficient keeps its default 0, so the equation touches no window. With x = 2, v =
        // 5 and a fixed value of 1.5 the value becomes 2.
        e.value = v - x * FixedValue<K, Real>(band, node, key.block);
    }
    return e;
}

bool RiftSingleTermEquation::TouchesWindow(CellPair lo, CellPair hi) const
{
    return IsNonZero(coefficient) && InWindow(key.row, key.col, lo, hi);
}

void RiftSingleTermEquation::CollectEntries(KVS::DynArray<RiftStencilEntry>& sink, CellPair lo, CellPair hi) const
{
    if (TouchesWindow(lo, hi))
        KVS::Append(sink, RiftStencilEntry{key.row, key.col, key.block, coefficient});
}

void RiftEquationGroup::Free() noexcept
{
    // The array holds raw pointers, so the equations are deleted before it is cleared. The keys
    // name equations by index and have to go with them.
    for (int32_t k = equations.count; k-- > 0;)
        KVS::OwnedDelete{}(equations.items[k]);
    KVS::DynArrayClear(equations);
    KVS::DynArrayClear(keys);
}

template <class Equation>
int32_t AppendRiftEquation(RiftEquationGroup& group, const Equation& equation)
{
    KVS::Owned<RiftEquation> made = KVS::MakeOwned<Equation>(equation);
    const int32_t index = KVS::Append(group.equations, made.get());
    // Released only after the append: if that throws, the owner still deletes the copy, and once
    // it succeeds the group must be the only owner.
    made.release();
    return index;
}

#define RIFT_STENCIL_FOR(K, Real)                                                                                 \
    template RiftLayerStencilT<K> RiftLayerStencilT<K>::Make<Real>(const RiftBandMatrixT<K>&, CellPair,           \
                                                                   const int32_t*, const double*, double, double); \
    template RiftSingleTermEquation RiftSingleTermEquation::Make<K, Real>(const RiftBandMatrixT<K>&,              \
                                                                          const RiftBasisKey&, double, double);

// Instantiating the class does not instantiate its member template Make, so the macro lines below
// do that for each order and precision.
template class RiftLayerStencilT<3>;
template class RiftLayerStencilT<4>;
RIFT_STENCIL_FOR(3, float)
RIFT_STENCIL_FOR(3, double)
RIFT_STENCIL_FOR(4, float)
RIFT_STENCIL_FOR(4, double)
#undef RIFT_STENCIL_FOR
template int32_t AppendRiftEquation<RiftLayerStencilT<3>>(RiftEquationGroup&, const RiftLayerStencilT<3>&);
template int32_t AppendRiftEquation<RiftLayerStencilT<4>>(RiftEquationGroup&, const RiftLayerStencilT<4>&);
template int32_t AppendRiftEquation<RiftSingleTermEquation>(RiftEquationGroup&, const RiftSingleTermEquation&);
