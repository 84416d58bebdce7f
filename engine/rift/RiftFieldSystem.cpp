/*
 * Assembles the normal equations of a rifted field and answers the solver's reads of them. The
 * constructor makes a zero band and the bound flags; smoothing and coherence terms are then added
 * to that band, while exact equations go into groups made by AddConstraintGroup. CountFreeRegions
 * reads both the band and the groups, so its answer holds only for what was added before the call.
 * The right-hand side is shared storage: SetSolution writes over it, and PointBoundValue reads
 * current values from it.
 */
#include "engine/rift/RiftFieldSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Owned.h"
#include "engine/solver/ValueLimits.h"

namespace {

// The view borrows the array's items and copies nothing. Null and empty arrays both mean no bounds
// on that side.
KVS::ArraySlice<const double> BoundView(const KVS::Array<double>* bounds, int32_t coefficients)
{
    if (!bounds || bounds->count == 0)
        return {};
    if (bounds->count != coefficients || !bounds->items)
        throw KVS::EParam();
    return KVS::ArraySlice<const double>{0, bounds->count, bounds->items};
}

} // namespace

template <int K, class Real>
RiftFieldSystemT<K, Real>::RiftFieldSystemT(const RiftFieldContextT<K, Real>& context_,
                                            const RiftLimitSetup<K>& setup)
    : context(context_),
      band(context_.NodeTable(), context_.Store(), context_.lo, context_.hi, context_.lo, context_.NodeHigh())
{
    const int32_t count = context.coefficients.count;
    // Bounds are numbered by store index, but the band finds an unknown by its free index. The two
    // numberings can agree only if the counts do.
    if (band.FreeCount() != count)
        throw KVS::EInternal();
    upper = BoundView(setup.upper, count);
    lower = BoundView(setup.lower, count);
    accuracy = setup.accuracy;
    cutExcess = setup.cutExcess;
    if (setup.pointBounds)
        MakePointBoundRecords<K>(pointBounds, *setup.pointBounds);
    if (HasLowerBounds() || HasUpperBounds()) {
        // A destructor does not run for an object whose constructor throws, so a failed allocation
        // of the flags has to clear pointBounds here.
        KVS::ScopeGuard undo([&] { KVS::DynArrayClear(pointBounds); });
        KVS::OwnedBlock<uint8_t> flags{count};
        for (int32_t k = 0; k < count; ++k) {
            uint8_t f = 0;
            if (HasLowerBounds() && !std::isinf(lower.items[k]))
                f |= kLimitLower;
            if (HasUpperBounds() && !std::isinf(upper.items[k]))
                f |= kLimitUpper;
            // The check bit goes with at least one finite bound. Bounds of -infinity and 5 give
            // kLimitUpper | kLimitFree; two infinite bounds give 0.
            if (f)
                f |= kLimitFree;
            flags.Get()[k] = f;
        }
        boundFlags.Swap(flags);
        undo.Dismiss();
    }
}

template <int K, class Real>
RiftFieldSystemT<K, Real>::~RiftFieldSystemT()
{
    KVS::DynArrayFree(pointBounds);
    // The groups hold raw pointers to their equations, so these have to go before the array of
    // groups does.
    for (int32_t g = groups.count; g-- > 0;)
        groups.items[g].Free();
    KVS::DynArrayFree(groups);
}

template <int K, class Real>
int32_t RiftFieldSystemT<K, Real>::NodeBlockCount(CellPair node) const
{
    // The range is half-open: first 7 and end 9 mean two unknowns, blocks 0 and 1 at free indices
    // 7 and 8.
    const NodeBlockRange range = band.FreeRange(node);
    return range.end - range.first;
}

template <int K, class Real>
double RiftFieldSystemT<K, Real>::MatrixEntry(const RiftBasisKey& p, const RiftBasisKey& q) const
{
    return band.Entry(p, q);
}

template <int K, class Real>
double RiftFieldSystemT<K, Real>::Rhs(const RiftBasisKey& p) const
{
    return band.Rhs()[band.FreeIndex(p)];
}

template <int K, class Real>
void RiftFieldSystemT<K, Real>::SetSolution(const RiftBasisKey& p, double x)
{
    band.Rhs()[band.FreeIndex(p)] = x;
}

template <int K, class Real>
bool RiftFieldSystemT<K, Real>::IsFixed(const RiftBasisKey& p) const
{
    // No flag block at all means nothing has been fixed, so the pointer is tested before it is
    // indexed.
    return fixedFlags.Get() && fixedFlags.Get()[band.FreeIndex(p)] != 0;
}

template <int K, class Real>
int32_t RiftFieldSystemT<K, Real>::AddConstraintGroup()
{
    return KVS::Append(groups, RiftEquationGroup{});
}

template <int K, class Real>
uint8_t* RiftFieldSystemT<K, Real>::FixedFlags()
{
    // The flags are zeroed before the swap, so a caller never sees unset ones. Later calls return
    // the same block with its flags kept.
    if (!fixedFlags.Get() && band.FreeCount() > 0) {
        KVS::OwnedBlock<uint8_t> flags{band.FreeCount()};
        std::memset(flags.Get(), 0, size_t(band.FreeCount()));
        fixedFlags.Swap(flags);
    }
    return fixedFlags.Get();
}

template <int K, class Real>
double PointBoundValue(const RiftFieldSystemT<K, Real>& system, const PointBoundRecordT<K>& record)
{
    double value = 0.0;
    for (int a = 0; a < K; ++a) {
        for (int b = 0; b < K; ++b) {
            const RiftBasisKey key{record.row + a, record.col + b, record.blocks[a][b]};
            // FreeIndex is asked only for nodes in the window; a node outside has no slot in the
            // right-hand side, so its stored value is used.
            const double x = system.band.Inside(CellPair{key.row, key.col})
                                 ? system.band.Rhs()[system.band.FreeIndex(key)]
                                 : double(system.context.coefficients.items[system.context.CoefficientIndex(key)]);
            value += record.weights[a][b] * x;
        }
    }
    return value;
}

template <int K, class Real>
int32_t AddRiftLayerItemWeighted(RiftFieldSystemT<K, Real>& system, int32_t g, CellPair origin,
                                 const int32_t* blocks, const double* weights, double w, double value)
{
    if (g < 0 || g >= system.groups.count)
        throw KVS::ERange();
    RiftEquationGroup& group = system.groups.items[g];
    // The multiplier is 1, so w does not scale the coefficients but is kept apart in the group's
    // keys. The stencil comes before any change to the group, so a failure in Make leaves the
    // group alone.
    const RiftLayerStencilT<K> stencil =
        RiftLayerStencilT<K>::template Make<Real>(system.band, origin, blocks, weights, 1.0, value);
    // The index the equation is about to get: with 4 equations in the group the key is {4, 0, w},
    // and AppendRiftEquation then returns 4.
    const int32_t k = group.equations.count;
    if (RiftEquation::IsNonZero(w))
        MatrixEntryArray::Append(group.keys, k, 0, w);
    // On a failure the key would name an equation that does not exist.
    KVS::ScopeGuard dropKey([&] {
        // The same test as for the append. Without it a zero w would drop the key of an earlier
        // equation.
        if (RiftEquation::IsNonZero(w))
            --group.keys.count;
    });
    const int32_t at = AppendRiftEquation(group, stencil);
    dropKey.Dismiss();
    return at;
}

namespace {

// The support keys of a piece (or of an uncut cell) of absolute cell `cell`.
template <int K>
void SupportKeys(CellPair cell, const int32_t blocks[K][K], RiftBasisKey keys[K * K])
{
    for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b)
            keys[K * a + b] = RiftBasisKey{cell.row + a, cell.col + b, blocks[a][b]};
}

template <int K, class Real>
void AddStencilPairs(RiftBandMatrixT<K>& band, const SmoothingStencil<K>& s, const RiftBasisKey* p,
                     const RiftBasisKey* q, double w)
{
    // Both (alpha, beta) and (beta, alpha) are handed over, 81 pairs for K = 3 and 256 for K = 4.
    for (int alpha = 0; alpha < K * K; ++alpha)
        for (int beta = 0; beta < K * K; ++beta)
            AddRiftMatrixEntry<K, Real>(band, p[alpha], q[beta], w * s.At(alpha, beta));
}

} // namespace

template <int K, class Real>
void AddRiftSmoothingTerms(RiftFieldSystemT<K, Real>& system, const SmoothingStencil<K>& stencil)
{
    const RiftFieldContextT<K, Real>& context = system.context;
    const RiftGeometry<K>& geometry = context.geometry;
    // r and c count from the field's low corner, while the keys need absolute nodes, hence cell.
    for (int32_t r = 0; r < context.hi.row - context.lo.row; ++r) {
        for (int32_t c = 0; c < context.hi.col - context.lo.col; ++c) {
            const CellPair cell{context.lo.row + r, context.lo.col + c};
            ForEachCellPiece<K>(geometry, context.lo, r, c, [&](const int32_t blocks[K][K]) {
                RiftBasisKey keys[K * K];
                SupportKeys<K>(cell, blocks, keys);
                AddStencilPairs<K, Real>(system.band, stencil, keys, keys, 1.0);
            });
        }
    }
}

template <int K, class Real>
void AddRiftCoherenceTerms(RiftFieldSystemT<K, Real>& system, const SmoothingStencil<K>& stencil,
                           const KVS::Array<double>& coherenceSquares)
{
    const RiftFieldContextT<K, Real>& context = system.context;
    const RiftGeometry<K>& geometry = context.geometry;
    if (coherenceSquares.count < geometry.segments.lines.count ||
        (coherenceSquares.count > 0 && !coherenceSquares.items))
        throw KVS::EParam();
    const RiftCellEntryTableT<K>& table = *geometry.entries;

    // The absolute cell of every entry of the geometry.
    KVS::OwnedExactArray<CellPair> entryCells;
    // Adjacencies name a neighbour only by its entry index, so the cell ranges are inverted once
    // here. An entry that no cell lists keeps the INT32_MIN cell, which lies outside a window that
    // starts above it.
    KVS::AssignRepeated(entryCells, table.entries.count, CellPair{INT32_MIN, INT32_MIN});
    const CellEntryRangeTable& ranges = *geometry.ranges;
    for (int32_t r = 0; r < ranges.rows; ++r) {
        for (int32_t c = 0; c < ranges.cols; ++c) {
            const EntryRange range = ranges.At(r, c);
            // Counted from the geometry's low corner, not the field's, so a neighbour beyond the
            // field window gets its true cell and can be skipped below.
            for (int32_t e = range.first; e < range.end; ++e)
                entryCells.items[e] = CellPair{geometry.lo.row + r, geometry.lo.col + c};
        }
    }

    for (int32_t r = 0; r < context.hi.row - context.lo.row; ++r) {
        for (int32_t c = 0; c < context.hi.col - context.lo.col; ++c) {
            const CellPair cell{context.lo.row + r, context.lo.col + c};
            const EntryRange range = FieldCellEntries(geometry, context.lo, r, c);
            for (int32_t h = range.first; h < range.end; ++h) {
                const RiftCellEntryT<K>& own = table.entries.items[h];
                for (const RiftAdjacency& adjacency : own.adjacency) {
                    // Unlike the length check at the start, this can throw after some terms are
                    // already in the band.
                    if (adjacency.line < 0 || adjacency.line >= coherenceSquares.count)
                        throw KVS::EInternal();
                    const CellPair other = entryCells.items[adjacency.entry];
                    if (!InsideWindow(other, context.lo, context.hi))
                        continue;
                    const double w = coherenceSquares.items[adjacency.line];
                    const int32_t dr = other.row - cell.row, dc = other.col - cell.col;
                    const RiftCellEntryT<K>& across = table.entries.items[adjacency.entry];
                    RiftBasisKey E[K * K], O[K * K];
                    SupportKeys<K>(cell, own.blocks, E);
                    for (int a = 0; a < K; ++a) {
                        // Node a of this cell is node a - dr of the other, clamped to that cell's
                        // K nodes. For K = 3 and dc = 1, b = 0, 1, 2 give jb = 0, 0, 1, so the
                        // nodes lie 1, 1 and 2 columns past cell.col. For offsets below K the O
                        // nodes stay among this cell's own nodes, so the coupling reaches no wider
                        // than the smoothing.
                        const int ia = std::clamp(a - dr, 0, K - 1);
                        for (int b = 0; b < K; ++b) {
                            const int jb = std::clamp(b - dc, 0, K - 1);
                            O[K * a + b] = RiftBasisKey{other.row + ia, other.col + jb, across.blocks[ia][jb]};
                        }
                    }
                    // The four calls expand w (E - O)^T S (E - O), with S the stencil. Without the
                    // two mixed ones each piece would be smoothed by itself instead of their
                    // difference. Where E and O hold the same key at a position, its contributions
                    // cancel.
                    AddStencilPairs<K, Real>(system.band, stencil, E, E, w);
                    AddStencilPairs<K, Real>(system.band, stencil, E, O, -w);
                    AddStencilPairs<K, Real>(system.band, stencil, O, E, -w);
                    AddStencilPairs<K, Real>(system.band, stencil, O, O, w);
                }
            }
        }
    }
}


namespace {

// Union-find over the free coefficients.
struct Regions {
    KVS::OwnedBlock<int32_t> parent;

    explicit Regions(int32_t n) : parent(n)
    {
        for (int32_t i = 0; i < n; ++i)
            parent.Get()[i] = i;
    }
    int32_t Find(int32_t i) const noexcept
    {
        int32_t* p = parent.Get();
        while (p[i] != i) {
            // Halves the path while walking it: with 5 -> 4 -> 3 -> 2 the entry of 5 becomes 3 and
            // the walk goes on from 3. Roots do not change, so the method can be const.
            p[i] = p[p[i]];
            i = p[i];
        }
        return i;
    }
    void Join(int32_t a, int32_t b) noexcept { parent.Get()[Find(a)] = Find(b); }
};

} // namespace

template <int K, class Real>
int32_t CountFreeRegions(const RiftFieldSystemT<K, Real>& system, const KVS::Array<double>& coherenceSquares)
{
    const RiftFieldContextT<K, Real>& context = system.context;
    const RiftGeometry<K>& geometry = context.geometry;
    if (coherenceSquares.count < geometry.segments.lines.count ||
        (coherenceSquares.count > 0 && !coherenceSquares.items))
        throw KVS::EParam();
    const RiftBandMatrixT<K>& band = system.band;
    const int32_t n = band.FreeCount();
    Regions regions(n);
    const int32_t rows = context.hi.row - context.lo.row, cols = context.hi.col - context.lo.col;
    // Ties a piece's K x K coefficients to its first one. Pieces that share a coefficient thereby
    // end up in one region without a search for neighbours.
    const auto join = [&](CellPair cell, const int32_t blocks[K][K]) {
        const int32_t first = band.FreeIndex(RiftBasisKey{cell.row, cell.col, blocks[0][0]});
        for (int a = 0; a < K; ++a)
            for (int b = 0; b < K; ++b)
                regions.Join(first, band.FreeIndex(RiftBasisKey{cell.row + a, cell.col + b, blocks[a][b]}));
    };
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            ForEachCellPiece<K>(geometry, context.lo, r, c, [&](const int32_t blocks[K][K]) {
                join(CellPair{context.lo.row + r, context.lo.col + c}, blocks);
            });
    // Coherence ties the shapes of the pieces across a rift, never their
    // levels (a constant difference has no smoothing energy), so it joins
    // no regions.
    // The energy of each region's constant, its diagonal, and whether an
    // exact equation touches it.
    KVS::OwnedBlock<double> energy{n}, diagonal{n};
    KVS::OwnedBlock<uint8_t> held{n};
    std::fill_n(energy.Get(), n, 0.0);
    std::fill_n(diagonal.Get(), n, 0.0);
    std::fill_n(held.Get(), n, uint8_t(0));
    const CellPair low = band.Low(), high = band.High();
    // The sums are kept at a region's root, so the joins have to be finished before this loop; a
    // later one would split a region's sums over two slots.
    for (int32_t i = low.row; i < high.row; ++i) {
        for (int32_t j = low.col; j < high.col; ++j) {
            const NodeBlockRange pr = band.FreeRange(CellPair{i, j});
            // Supports are K nodes wide, so coupled nodes differ by at most K - 1 each way: 5 x 5
            // nodes for K = 3, 7 x 7 for K = 4.
            for (int32_t di = -(K - 1); di < K; ++di) {
                for (int32_t dj = -(K - 1); dj < K; ++dj) {
                    const CellPair q{i + di, j + dj};
                    if (!band.Inside(q))
                        continue;
                    const NodeBlockRange qr = band.FreeRange(q);
                    for (int32_t a = 0; a < pr.end - pr.first; ++a) {
                        const int32_t root = regions.Find(pr.first + a);
                        for (int32_t b = 0; b < qr.end - qr.first; ++b) {
                            const double x = band.Entry(RiftBasisKey{i, j, a}, RiftBasisKey{q.row, q.col, b});
                            // With 1 on the region and 0 elsewhere, the energy is the sum of the
                            // entries with both ends in the region. The matrix {1, -1; -1, 1} sums
                            // to 0; a value term adding 0.5 to its first diagonal entry lifts that
                            // to 0.5.
                            if (regions.Find(qr.first + b) == root)
                                energy.Get()[root] += x;
                            if (pr.first + a == qr.first + b)
                                diagonal.Get()[root] += std::fabs(x);
                        }
                    }
                }
            }
        }
    }
    KVS::OwnedArray<RiftStencilEntry> terms;
    for (const RiftEquationGroup& group : system.groups) {
        for (const RiftEquation* equation : group.equations) {
            terms.count = 0;
            // Only terms with a non-zero coefficient inside the window come back, so FreeIndex
            // gets nodes of the window and a zero weight holds nothing.
            equation->CollectEntries(terms, low, high);
            for (const RiftStencilEntry& t : terms)
                held.Get()[regions.Find(band.FreeIndex(RiftBasisKey{t.row, t.col, t.block}))] = 1;
        }
    }
    int32_t free = 0;
    for (int32_t k = 0; k < n; ++k) {
        // The negated > makes a NaN energy count as free, and also a coefficient without matrix
        // entries, where 0 > 0 fails. With a diagonal of 4 the energy has to exceed 4e-12. Only
        // roots are looked at, so a region counts once.
        if (regions.Find(k) == k && !held.Get()[k] && !(energy.Get()[k] > 1e-12 * diagonal.Get()[k]))
            ++free;
    }
    return free;
}

// The templates are defined in this file, so code elsewhere can link only the pairs of order and
// precision listed below; another pair needs its own line.
#define RIFT_SYSTEM_FOR(K, Real)                                                                                   \
    template class RiftFieldSystemT<K, Real>;                                                                      \
    template int32_t AddRiftLayerItemWeighted<K, Real>(RiftFieldSystemT<K, Real>&, int32_t, CellPair,             \
                                                       const int32_t*, const double*, double, double);            \
    template void AddRiftSmoothingTerms<K, Real>(RiftFieldSystemT<K, Real>&, const SmoothingStencil<K>&);         \
    template void AddRiftCoherenceTerms<K, Real>(RiftFieldSystemT<K, Real>&, const SmoothingStencil<K>&,          \
                                                 const KVS::Array<double>&);               \
    template int32_t CountFreeRegions<K, Real>(const RiftFieldSystemT<K, Real>&, const KVS::Array<double>&);   \
    template double PointBoundValue<K, Real>(const RiftFieldSystemT<K, Real>&, const PointBoundRecordT<K>&);

RIFT_SYSTEM_FOR(3, float)
RIFT_SYSTEM_FOR(3, double)
RIFT_SYSTEM_FOR(4, float)
RIFT_SYSTEM_FOR(4, double)
#undef RIFT_SYSTEM_FOR
