/*
 * Turns points and areas given in world coordinates into contributions to the coefficients of a
 * rifted field. LocateRiftPoint finds a point's cell, its position there and the rift blocks, and
 * PointWeights expands that into K x K basis products with one coefficient key each. The value and
 * normal layers add weighted products to the band matrix and right side, plus constraint items for
 * exact points, while point limits are appended to a list. Area limits bypass this path: they
 * select whole cells and tighten per-coefficient bounds. Point records are validated in one loop
 * and applied in a second.
 */
#include "engine/rift/RiftPointKernels.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/field2d/AreaEquations.h"
#include "engine/spline/BasisTable.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/field2d/PointEquations.h"

namespace {

// An empty layer may carry a null item pointer; a negative count, or a positive one without items,
// is refused before anything iterates.
template <class Record>
void RequireLayer(const KVS::Array<Record>& layer)
{
    if (layer.count < 0 || (layer.count > 0 && !layer.items))
        throw GTSR::Exeptions::EInvalidParam();
}

template <class... T>
void RequireAllFinite(T... x)
{
    (RequireFinite(double(x)), ...);
}

// The basis of a located point: values and slopes per axis, products
// row-major.
template <int K>
struct PointWeights {
    // R and dR run over the rows and come from tv, C and dC over the columns and come from tu;
    // swapping them would mirror the cell across its diagonal.
    double R[K], C[K], dR[K], dC[K];
    double W[K * K], WU[K * K], WV[K * K];
    // Shares the flat index of W, WU and WV: with K = 3, index 5 is a = 1, b = 2, so node (row +
    // 1, col + 2).
    RiftBasisKey keys[K * K];

    explicit PointWeights(const RiftPointPlace<K>& place)
    {
        BSplineWeights::Values<K>(place.tv, R);
        BSplineWeights::Values<K>(place.tu, C);
        BSplineWeights::Slopes<K>(place.tv, dR);
        BSplineWeights::Slopes<K>(place.tu, dC);
        for (int a = 0; a < K; ++a) {
            for (int b = 0; b < K; ++b) {
                W[K * a + b] = R[a] * C[b];
                // Slopes are per cell, not per world unit; the normal layer converts its targets
                // to match.
                WU[K * a + b] = R[a] * dC[b];
                WV[K * a + b] = dR[a] * C[b];
                keys[K * a + b] = RiftBasisKey{place.cell.row + a, place.cell.col + b, place.blocks[a][b]};
            }
        }
    }
};

template <int K, class Real>
void AddRhs(RiftFieldSystemT<K, Real>& system, const RiftBasisKey& key, double x)
{
    // The Inside test comes first so that FreeIndex is asked only for nodes the band holds; other
    // nodes add nothing to the right side.
    if (system.band.Inside(CellPair{key.row, key.col}))
        system.band.Rhs()[system.band.FreeIndex(key)] += x;
}

// The slope (A, B) per world unit of the plane with normal (nx, ny, nz), in
// the record's precision and as the flat fit forms it, so that an uncut
// field gets the flat terms to the bit; nz = 0 asks for none.
template <class Real>
void TargetSlope(const NormalPointT<Real>& point, Real& A, Real& B) noexcept
{
    // A zero nz of either sign skips the division and gives slope 0, which the normal layer still
    // fits as its target. Normal (1, 0, 2) gives A = -0.5.
    A = point.nz != Real(0) ? -point.nx / point.nz : Real(0);
    B = point.nz != Real(0) ? -point.ny / point.nz : Real(0);
}

} // namespace

// The blocks are filled only on the way to returning true, so a caller must drop the place when
// the result is false.
template <int K, class Real>
bool LocateRiftPoint(const RiftFieldContextT<K, Real>& context, double x, double y, RiftPointPlace<K>& place)
{
    const GridMetric2D* metric = context.geometry.metric.get();
    if (!metric)
        throw KVS::EInvalidPtr();
    double u, v;
    // The slack follows the record's precision Real, although x and y arrive as double. The
    // resulting u and v also pick the rift piece below, so cell and piece rest on the same
    // position.
    if (!metric->WorldToWindow(x, y, context.lo, context.hi, kEdgeSlack<Real>, u, v) ||
        !LocateInWindow(u, v, context.lo, context.hi, place.cell, place.tu, place.tv))
        return false;
    const int32_t entry = LocateRiftEntryInCell(context.geometry, place.cell, u, v);
    // A negative entry, meaning an uncut cell, gives all blocks 0, so the callers need no separate
    // case for it.
    EntryBlocks<K>(*context.geometry.entries, entry, place.blocks);
    return true;
}

template <int K, class Real>
void AddRiftValueLayer(RiftFieldSystemT<K, Real>& system, double wp, const KVS::Array<ValuePointT<Real>>& layer)
{
    RequireFinite(wp);
    RequireLayer(layer);
    // Points outside the window are checked too: a NaN weight on a point that would be skipped
    // still rejects the layer.
    for (const ValuePointT<Real>& p : layer)
        RequireAllFinite(p.x, p.y, p.value, p.weight);
    // Made at the first exact point that lies in the window, so a layer without one adds no empty
    // group.
    int32_t group = -1;
    for (const ValuePointT<Real>& p : layer) {
        RiftPointPlace<K> place;
        if (!LocateRiftPoint(system.context, double(p.x), double(p.y), place))
            continue;
        const PointWeights<K> basis(place);
        const double w = wp * double(p.weight);
        // The weight enters squared: wp = 2 and a point weight of 3 give w2 = 36, and a value of 5
        // then adds 180 W to the right side.
        const double w2 = w * w;
        const double value = double(p.value);
        for (int alpha = 0; alpha < K * K; ++alpha) {
            for (int beta = 0; beta < K * K; ++beta)
                AddRiftMatrixEntry<K, Real>(system.band, basis.keys[alpha], basis.keys[beta],
                                            w2 * basis.W[alpha] * basis.W[beta]);
            AddRhs(system, basis.keys[alpha], basis.W[alpha] * (value * w2));
        }
        // The equation comes on top of the least-squares terms and uses the unweighted products W,
        // so an exact point of weight 0 still fixes the value.
        if (p.exact) {
            if (group < 0)
                group = system.AddConstraintGroup();
            AddRiftLayerItemWeighted<K, Real>(system, group, place.cell, &place.blocks[0][0], basis.W, 0.0, value);
        }
    }
}

template <int K, class Real>
void AddRiftNormalLayer(RiftFieldSystemT<K, Real>& system, double wp, const KVS::Array<NormalPointT<Real>>& layer)
{
    RequireFinite(wp);
    RequireLayer(layer);
    for (const NormalPointT<Real>& p : layer) {
        RequireAllFinite(p.x, p.y, p.nx, p.ny, p.nz, p.normalWeight, p.value, p.valueWeight);
        // A nearly horizontal normal can make the slope overflow.
        Real A, B;
        // Formed here in the record's precision, because that is what the second loop uses: in
        // float, nx = 1e10 over nz = 1e-30 becomes infinite, though a double would hold 1e40.
        TargetSlope(p, A, B);
        RequireAllFinite(A, B);
    }
    const GridMetric2D& metric = *system.context.geometry.metric.get();
    // A cell step along u counts as (a, -b) in the world and one along v as (b, a). With a = 2, b
    // = 0, A = 0.5 and B = 1, gu is 1 and gv is 2.
    const double a = metric.toWorld[0], b = metric.toWorld[1], h = metric.step;
    int32_t group = -1;
    for (const NormalPointT<Real>& p : layer) {
        RiftPointPlace<K> place;
        if (!LocateRiftPoint(system.context, double(p.x), double(p.y), place))
            continue;
        const PointWeights<K> basis(place);
        Real A, B;
        TargetSlope(p, A, B);
        // The change of the field per cell along u (columns) and v (rows).
        const double gu = double(A) * a - double(B) * b;
        const double gv = double(A) * b + double(B) * a;
        const double wn = wp * double(p.normalWeight), wv = wp * double(p.valueWeight);
        // The slope residuals are per cell, so their squared weight is divided by h * h: wn = 1
        // and h = 2 give kn = 0.25. The value term has no such factor.
        const double kn = wn * wn / (h * h), kv = wv * wv;
        const double value = double(p.value);
        for (int i = 0; i < K * K; ++i) {
            for (int j = 0; j < K * K; ++j) {
                // Slope and value terms share one matrix entry; a valueWeight of 0 makes kv = 0
                // and leaves a pure slope fit.
                const double e =
                    (basis.WV[i] * basis.WV[j] + basis.WU[i] * basis.WU[j]) * kn + basis.W[i] * basis.W[j] * kv;
                AddRiftMatrixEntry<K, Real>(system.band, basis.keys[i], basis.keys[j], e);
            }
            AddRhs(system, basis.keys[i], (basis.WU[i] * gu + basis.WV[i] * gv) * kn + kv * value * basis.W[i]);
        }
        // Two equations per point, one for each slope. The value is not made exact; it stays a
        // least-squares term.
        if (p.exact) {
            if (group < 0)
                group = system.AddConstraintGroup();
            AddRiftLayerItemWeighted<K, Real>(system, group, place.cell, &place.blocks[0][0], basis.WU, 0.0, gu);
            AddRiftLayerItemWeighted<K, Real>(system, group, place.cell, &place.blocks[0][0], basis.WV, 0.0, gv);
        }
    }
}

template <int K, class Real>
void CollectRiftPointBounds(const RiftFieldContextT<K, Real>& context, const KVS::Array<PointLimitT<Real>>& layer,
                            KVS::DynArray<PointBoundItemT<K>>& items)
{
    RequireLayer(layer);
    for (const PointLimitT<Real>& p : layer) {
        RequireAllFinite(p.x, p.y);
        // Only NaN is refused here, since an infinite limit is legal and passed over in the next
        // loop.
        if (std::isnan(p.value))
            throw GTSR::Exeptions::EInvalidParam();
    }
    for (const PointLimitT<Real>& p : layer) {
        if (std::isinf(p.value))
            continue;
        RiftPointPlace<K> place;
        if (!LocateRiftPoint(context, double(p.x), double(p.y), place))
            continue;
        PointBoundItemT<K> item;
        item.row = place.cell.row;
        item.col = place.cell.col;
        // A raw copy sized by the destination, so both block arrays must keep the same element
        // type and K x K shape.
        std::memcpy(item.blocks, place.blocks, sizeof(item.blocks));
        item.tu = place.tu;
        item.tv = place.tv;
        item.value = double(p.value);
        item.isUpper = p.isUpper;
        KVS::Append(items, item);
    }
}

namespace {

// A bound array of the store's length, made with `fill` when empty.
void RequireBounds(KVS::Array<double>& bounds, int32_t count, double fill)
{
    // An empty array takes the neutral fill; after that first call the length matches and later
    // calls change nothing.
    if (bounds.count == 0)
        KVS::AssignRepeated(bounds, count, fill);
    else if (bounds.count != count || !bounds.items)
        throw KVS::EParam();
}

// Lower picks the direction: a lower bound can only rise from its -inf fill, an upper bound only
// fall from +inf.
template <int K, class Real, bool Lower>
void TightenArea(const RiftFieldContextT<K, Real>& context, const AreaCellSelection& selection, double limit,
                 KVS::Array<double>& bounds)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (int32_t r = 0; r < context.hi.row - context.lo.row; ++r) {
        for (int32_t c = 0; c < context.hi.col - context.lo.col; ++c) {
            // The selection takes absolute cells, while ForEachCellPiece below takes r and c
            // relative to context.lo.
            const CellPair cell{context.lo.row + r, context.lo.col + c};
            if (!selection.Selects(cell))
                continue;
            RequireBounds(bounds, context.coefficients.count, Lower ? -inf : inf);
            // Pieces and neighbouring cells share coefficients, so one entry may be visited
            // several times; repeating the same limit leaves it unchanged.
            ForEachCellPiece<K>(context.geometry, context.lo, r, c, [&](const int32_t blocks[K][K]) {
                for (int a = 0; a < K; ++a) {
                    for (int b = 0; b < K; ++b) {
                        double& entry = bounds.items[context.CoefficientIndex(
                            RiftBasisKey{cell.row + a, cell.col + b, blocks[a][b]})];
                        // With a lower entry of 2, a limit of 5 replaces it and a limit of 1 does
                        // not.
                        if (std::isinf(entry) || (Lower ? entry < limit : entry > limit))
                            entry = limit;
                    }
                }
            });
        }
    }
}

} // namespace

template <int K, class Real>
void ApplyRiftAreaLimit(const RiftFieldContextT<K, Real>& context, const AreaLimitT<Real>& record,
                        KVS::Array<double>& lower, KVS::Array<double>& upper)
{
    const GridMetric2D* metric = context.geometry.metric.get();
    if (!metric)
        throw KVS::EInvalidPtr();
    // Both lengths are checked before either array is touched, so a mismatch in upper cannot leave
    // lower already tightened.
    for (const KVS::Array<double>* bounds : {&lower, &upper}) {
        if (bounds->count != 0 && bounds->count != context.coefficients.count)
            throw KVS::EParam();
    }
    RequireLayer(record.triangles);
    CheckedBlockBytes(record.triangles.count, sizeof(FineTriangle));
    KVS::OwnedBlock<FineTriangle> fine{record.triangles.count};
    // The triangles are read below as a flat run of Real values, which holds only while a record
    // is exactly six of them without padding.
    static_assert(sizeof(AreaTriangleT<Real>) == 6 * sizeof(Real));
    const WorldTriangleList<Real> world{metric, reinterpret_cast<const Real*>(record.triangles.items),
                                        record.triangles.count};
    // Converted once and shared by both limits, which may still select opposite cells because each
    // has its own invert flag.
    for (int32_t t = 0; t < record.triangles.count; ++t)
        fine.Get()[t] = FineTriangleFromWorld(world, t);
    if (!std::isnan(record.lower))
        TightenArea<K, Real, true>(context,
                                   AreaCellSelection{fine.Get(), record.triangles.count, record.invertLower != 0},
                                   double(record.lower), lower);
    if (!std::isnan(record.upper))
        TightenArea<K, Real, false>(context,
                                    AreaCellSelection{fine.Get(), record.triangles.count, record.invertUpper != 0},
                                    double(record.upper), upper);
}

// The templates are defined in this source file, so other files can link only against the
// combinations instantiated here; a new K or Real needs its own line below.
#define RIFT_KERNELS_FOR(K, Real)                                                                                  \
    template bool LocateRiftPoint<K, Real>(const RiftFieldContextT<K, Real>&, double, double, RiftPointPlace<K>&); \
    template void AddRiftValueLayer<K, Real>(RiftFieldSystemT<K, Real>&, double,                                    \
                                             const KVS::Array<ValuePointT<Real>>&);                                 \
    template void AddRiftNormalLayer<K, Real>(RiftFieldSystemT<K, Real>&, double,                                   \
                                              const KVS::Array<NormalPointT<Real>>&);                               \
    template void CollectRiftPointBounds<K, Real>(const RiftFieldContextT<K, Real>&,                                \
                                                  const KVS::Array<PointLimitT<Real>>&,                             \
                                                  KVS::DynArray<PointBoundItemT<K>>&);                              \
    template void ApplyRiftAreaLimit<K, Real>(const RiftFieldContextT<K, Real>&, const AreaLimitT<Real>&,           \
                                              KVS::Array<double>&, KVS::Array<double>&);

RIFT_KERNELS_FOR(3, float)
RIFT_KERNELS_FOR(3, double)
RIFT_KERNELS_FOR(4, float)
RIFT_KERNELS_FOR(4, double)
#undef RIFT_KERNELS_FOR
