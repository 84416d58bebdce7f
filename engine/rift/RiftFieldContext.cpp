/*
 * Builds, shares and empties a rifted field's context, and turns node and block keys into
 * positions in its coefficient store. Both factories clear the target and put the geometry in
 * place before the blocks are numbered, because the numbering reads the geometry and its slot
 * count sizes the store. A lookup goes from an absolute node to its range of slots, then to one
 * slot.
 */
#include "engine/rift/RiftFieldContext.h"

#include "base/Owned.h"

template <int K, class Real>
void RiftFieldContextT<K, Real>::Destroy() noexcept
{
    KVS::DynArrayClear(coefficients);
    nodeBlocks.Reset();
    geometry.Release();
    lo = hi = CellPair{};
}

namespace {

// Numbering and store of a context whose geometry is in place; a failure
// destroys the whole context.
template <int K, class Real>
void NumberContext(RiftFieldContextT<K, Real>& out, CellPair lo, CellPair hi, Real initial)
{
    // Also covers the geometry the caller has already put in place, so a throw here leaves no
    // half-built context.
    KVS::ScopeGuard undo([&] { out.Destroy(); });
    const int32_t slots = CountNodeBlocks<K>(out.geometry, lo, hi, out.nodeBlocks);
    FillCoefficientStore<Real>(out.coefficients, slots, initial);
    out.lo = lo;
    out.hi = hi;
    undo.Dismiss();
}

} // namespace

template <int K, class Real>
void RiftFieldContextT<K, Real>::FromRifts(RiftFieldContextT& out, const GridMetric2DRef& metric,
                                           const RiftLinesSlice<Real>& lines, CellPair lo, CellPair hi, Real initial)
{
    out.Destroy();
    BuildRiftContext<K, Real>(out.geometry, metric, lines, lo, hi);
    NumberContext(out, lo, hi, initial);
}

template <int K, class Real>
void RiftFieldContextT<K, Real>::FromShared(RiftFieldContextT& out, const RiftFieldContextT& source, CellPair lo,
                                            CellPair hi, Real initial)
{
    // Destroying out would otherwise drop the very geometry that is to be shared.
    if (&out == &source)
        throw KVS::EParam();
    out.Destroy();
    ShareRiftGeometry<K>(out.geometry, source.geometry);
    NumberContext(out, lo, hi, initial);
}

template <int K, class Real>
NodeBlockRange RiftFieldContextT<K, Real>::NodeRange(CellPair node) const
{
    // Widened before subtracting, so a far-off node cannot wrap into the window.
    const int64_t r = int64_t(node.row) - lo.row, c = int64_t(node.col) - lo.col;
    if (!nodeBlocks.rows || r < 0 || c < 0 || r >= nodeBlocks.rowCount || c >= nodeBlocks.colCount)
        throw KVS::ERange();
    return nodeBlocks.rows[r][c];
}

template <int K, class Real>
int32_t RiftFieldContextT<K, Real>::CoefficientIndex(const RiftBasisKey& key) const
{
    const NodeBlockRange range = NodeRange(CellPair{key.row, key.col});
    // With a range of {7, 9}, blocks 0 and 1 give slots 7 and 8; block 2 throws.
    if (key.block < 0 || key.block >= range.end - range.first)
        throw KVS::ERange();
    return range.first + key.block;
}

template struct RiftFieldContextT<3, float>;
template struct RiftFieldContextT<3, double>;
template struct RiftFieldContextT<4, float>;
template struct RiftFieldContextT<4, double>;
