// Changes of the tree's factor by one local row at a time, and the solve
// that follows them. A local row added at node t is one more multiplier
// eliminated at the end of t's unknowns: its factor column is formed from
// t's factor alone, and what it adds to everything eliminated after it (t's
// ancestors and the constraint block) is the rank-one term v v'. A local row
// taken out leaves its column's term -l l' to everything after it. Either
// term goes through the factor in the elimination order (the signed rank-one
// modification of L S L', row by row within a node), node after node up the
// chain of ancestors its vector reaches, then through the constraint block:
// the work follows the rows that change, not the rows held, and no block of
// every active row is ever formed.
//
// Everything here runs on the calling thread in a fixed order, so the factor
// does not depend on the number of workers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "base/Array.h"
#include "engine/solver/SolverTree.h"
#include "engine/spline/EngineExceptions.h"

namespace {

// A pivot that a modification would bring within this share of what it was
// (or past zero) is left to a whole factorisation, which tests it properly.
constexpr double kModifyTolerance = 1e-10;
constexpr int32_t kMaxChain = 256;

// One row's entries e[0, n) through n columns of a modification: with the
// vector's entry x, for each column in turn x -= c e and e = a e + b x
// (c = p / L_jj, a = L'_jj / L_jj, b = beta L'_jj of the column form).
// Returns the vector's entry after the last column.
inline double ModifyRowOneByOne(double* e, const double* c, const double* a, const double* b, int32_t n,
                                double x) noexcept
{
    for (int32_t j = 0; j < n; ++j) {
        const double ej = e[j];
        x -= c[j] * ej;
        e[j] = a[j] * ej + b[j] * x;
    }
    return x;
}

template <class B>
double ModifyRow(double* e, const double* c, const double* a, const double* b, int32_t n, double x) noexcept;

template <>
inline double ModifyRow<Sse2Build>(double* e, const double* c, const double* a, const double* b, int32_t n,
                                   double x) noexcept
{
    return ModifyRowOneByOne(e, c, a, b, n, x);
}

// The same four columns at a time: the running x of a block is its entry
// before the block less the block's prefix sums of c e, formed in the
// vector lanes (so its roundings differ from the one-by-one form, the same
// on every run).
__attribute__((target("avx"))) double ModifyRowAvx(double* e, const double* c, const double* a, const double* b,
                                                     int32_t n, double x) noexcept
{
    int32_t j = 0;
    __m256d carry = _mm256_set1_pd(x);
    for (; j + 4 <= n; j += 4) {
        const __m256d ev = _mm256_loadu_pd(e + j);
        __m256d t = _mm256_mul_pd(_mm256_loadu_pd(c + j), ev);
        // [0, t0, t1, t2], then [0, 0, s0, s1]: the inclusive prefix sums.
        t = _mm256_add_pd(t, _mm256_shuffle_pd(_mm256_permute2f128_pd(t, t, 0x08), t, 0x4));
        t = _mm256_add_pd(t, _mm256_permute2f128_pd(t, t, 0x08));
        // The block's whole sum, off the chain from block to block.
        const __m256d total = _mm256_permute_pd(_mm256_permute2f128_pd(t, t, 0x11), 0xF);
        const __m256d xv = _mm256_sub_pd(carry, t);
        _mm256_storeu_pd(e + j, _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(a + j), ev),
                                              _mm256_mul_pd(_mm256_loadu_pd(b + j), xv)));
        carry = _mm256_sub_pd(carry, total);
    }
    return ModifyRowOneByOne(e + j, c + j, a + j, b + j, n - j, _mm256_cvtsd_f64(carry));
}

// Short rows one by one here: a call into the vector form costs more than
// it saves below a few blocks.
template <>
inline double ModifyRow<AvxBuild>(double* e, const double* c, const double* a, const double* b, int32_t n,
                                  double x) noexcept
{
    return n < 16 ? ModifyRowOneByOne(e, c, a, b, n, x) : ModifyRowAvx(e, c, a, b, n, x);
}

template <class B>
class Modification {
public:
    Modification(SolverState& s, double sigma) : s_(s), alpha_(sigma)
    {
        block_.Resize(uint64_t(std::max(1, s.blockRows.count)), alignof(double));
    }
    Modification(const Modification&) = delete;
    Modification& operator=(const Modification&) = delete;

    // The vector's entries on node n's unknowns (then its multipliers),
    // zeroed when first asked for.
    double* At(TreeNode& n)
    {
        for (int32_t i = 0; i < count_; ++i)
            if (pending_[i].node == &n)
                return pending_[i].entries.data;
        if (count_ == kMaxChain)
            throw KVS::EInternal();
        Pending& p = pending_[count_++];
        p.node = &n;
        p.entries.Resize(uint64_t(n.unknowns) + uint64_t(n.local.Count()) + 1, alignof(double));
        return p.entries.data;
    }
    double* Block() noexcept { return block_.data; }

    // Every node the vector reaches, deepest first, from column `column`
    // of `first` (null: from the deepest node reached), then the constraint
    // block. False when a pivot would vanish or change its sign; the factor
    // is then left to a whole factorisation.
    bool Run(TreeNode* first, int32_t column)
    {
        if (first && !Sweep(*first, At(*first), column))
            return false;
        if (first)
            Done(*first);
        for (;;) {
            int32_t deepest = -1;
            for (int32_t i = 0; i < count_; ++i)
                if (!pending_[i].done && (deepest < 0 || pending_[i].node->depth > pending_[deepest].node->depth))
                    deepest = i;
            if (deepest < 0)
                break;
            Pending& p = pending_[deepest];
            p.done = true;
            if (!Sweep(*p.node, p.entries.data, 0))
                return false;
        }
        return SweepBlock();
    }

    uint64_t Work() const noexcept { return work_; }

private:
    struct Pending {
        TreeNode* node = nullptr;
        AlignedRow entries{};
        bool done = false;
    };

    void Done(TreeNode& n)
    {
        for (int32_t i = 0; i < count_; ++i)
            if (pending_[i].node == &n)
                pending_[i].done = true;
    }

    // One column's pivot d (signed, of the unit form) under the entry p of
    // the vector: the new pivot, beta and the factor's new diagonal.
    bool Step(double d, double p, double& beta, double& diagonal) noexcept
    {
        const double dn = d + alpha_ * p * p;
        if (d > 0 ? !(dn > kModifyTolerance * d) : !(dn < kModifyTolerance * d))
            return false;
        beta = alpha_ * p / dn;
        alpha_ = alpha_ * d / dn;
        diagonal = std::sqrt(std::fabs(dn));
        return true;
    }

    // The node's columns from c0 on, row by row in the elimination order:
    // each row takes the columns before it from the first one the vector
    // reaches (ModifyRow), then gives its own pivot. A column the vector
    // does not reach acts as the identity (c = 0, a = 1, b = 0).
    bool Sweep(TreeNode& t, double* w, int32_t c0)
    {
        const int32_t h = t.unknowns;
        if (h == 0)
            return true;
        LocalRowSet& local = t.local;
        const int32_t k = local.rows.count;
        const uint64_t ks = local.stride;
        const uint64_t e = PadRow<B>(uint64_t(h));
        const uint8_t* const mask = t.freeMask.bytes;
        double* const front = t.front.data;
        double* const m = local.factor.data;
        const uint64_t n = uint64_t(h + k);
        if (columns_.count < 3 * n)
            columns_.Resize(3 * n, alignof(double));
        double* const cc = columns_.data;
        double* const ca = cc + n;
        double* const cb = ca + n;
        // The first column the vector reaches, among the unknowns and among
        // the multipliers; -1: none yet.
        int32_t xFirst = -1, lFirst = -1;
        uint64_t work = 0;
        const auto identity = [&](int32_t col) {
            cc[col] = 0.0;
            ca[col] = 1.0;
            cb[col] = 0.0;
        };
        // Row entries x[xFirst, xEnd) and l[lFirst, lEnd) through their
        // columns; the vector's entry *v goes along.
        const auto take = [&](double* x, int32_t xEnd, double* l, int32_t lEnd, double* v) {
            if (xFirst >= 0 && xEnd > xFirst) {
                *v = ModifyRow<B>(x + xFirst, cc + xFirst, ca + xFirst, cb + xFirst, xEnd - xFirst, *v);
                work += uint64_t(xEnd - xFirst);
            }
            if (lFirst >= 0 && lEnd > lFirst) {
                *v = ModifyRow<B>(l + lFirst, cc + h + lFirst, ca + h + lFirst, cb + h + lFirst, lEnd - lFirst, *v);
                work += uint64_t(lEnd - lFirst);
            }
        };
        // Column col's pivot *diagonal under the vector's entry there.
        const auto pivot = [&](int32_t col, double* diagonal, bool negative) {
            const double p = w[col];
            if (p == 0.0) {
                identity(col);
                return true;
            }
            const double old = *diagonal;
            double beta, next;
            if (!Step(negative ? -old * old : old * old, p, beta, next))
                return false;
            const double inv = 1.0 / old;
            cc[col] = p * inv;
            ca[col] = inv * next;
            cb[col] = beta * next;
            *diagonal = next;
            if (col < h && xFirst < 0)
                xFirst = col;
            if (col >= h && lFirst < 0)
                lFirst = col - h;
            return true;
        };

        for (int32_t r = std::min(c0, h); r < h; ++r) {
            if (!mask[r]) {
                identity(r);
                continue;
            }
            double* const row = front + PackedRowStart(B::kPad, r);
            take(row, r, nullptr, 0, w + r);
            if (!pivot(r, row + r, false))
                return false;
        }
        for (int32_t c = std::max(0, c0 - h); c < k; ++c) {
            double* const mRow = m + PackedRowStart(B::kPad, c);
            take(local.rows.items[c].data, h, mRow, c, w + h + c);
            if (!pivot(h + c, mRow + c, true))
                return false;
        }
        if (xFirst < 0 && lFirst < 0) {
            work_ += work;
            return true;
        }
        // The node's further rows: its coupling rows and the rows through
        // the tree it stores.
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& l = t.links[side];
            if (!l.active || l.unknowns == 0)
                continue;
            double* const target = At(*l.neighbour) + l.start;
            const uint8_t* const free = l.neighbour->freeMask.bytes + l.start;
            double* const parts = local.linkParts[side].data;
            for (int32_t r = 0; r < l.unknowns; ++r)
                if (free[r])
                    take(l.block + uint64_t(r) * e, h, parts ? parts + uint64_t(r) * ks : nullptr, k, target + r);
        }
        double* const block = Block();
        for (int32_t i = 0; i < t.constraintRows.count; ++i)
            if (t.Stores(i))
                take(t.constraintRows.items[i].data, h, k > 0 ? local.StoredPart(i) : nullptr, k, block + i);
        work_ += work;
        return true;
    }

    bool SweepBlock()
    {
        const int32_t n = s_.blockRows.count;
        double* const w = Block();
        const double* const signs = s_.signs.items;
        for (int32_t j = 0; j < n; ++j) {
            const double p = w[j];
            DoubleRow& row = s_.blockRows.items[j];
            if (p == 0.0 || row.length == 0)
                continue;
            const double old = row.data[j];
            double beta, next;
            if (!Step(signs[j] * old * old, p, beta, next))
                return false;
            const double inv = 1.0 / old;
            for (int32_t i = j + 1; i < n; ++i) {
                DoubleRow& below = s_.blockRows.items[i];
                if (below.length == 0)
                    continue;
                const double u = below.data[j] * inv;
                w[i] -= p * u;
                below.data[j] = (u + beta * w[i]) * next;
            }
            row.data[j] = next;
            work_ += uint64_t(n - j);
        }
        return true;
    }

    SolverState& s_;
    double alpha_;
    AlignedRow block_{};
    AlignedRow columns_{};
    Pending pending_[kMaxChain];
    int32_t count_ = 0;
    uint64_t work_ = 0;
};

// The parts over the multipliers laid out again with room for `k` of them.
template <class B>
void WidenParts(TreeNode& t, int32_t k)
{
    LocalRowSet& local = t.local;
    const uint64_t wanted = PadRow<B>(uint64_t(k));
    if (wanted <= local.stride && local.z.count >= wanted)
        return;
    const uint64_t old = local.stride, stride = std::max(wanted, old);
    const auto relayout = [&](AlignedRow& parts, int32_t count) {
        AlignedRow wider;
        wider.Resize(uint64_t(count) * stride, B::kAlign);
        if (parts.data)
            for (int32_t r = 0; r < count; ++r)
                std::memcpy(wider.data + uint64_t(r) * stride, parts.data + uint64_t(r) * old,
                            size_t(std::min(old, stride)) * sizeof(double));
        std::swap(parts.data, wider.data);
        std::swap(parts.count, wider.count);
    };
    if (local.partOf.count != t.constraintRows.count)
        NumberStoredRows(t);
    int32_t stored = 0;
    for (int32_t i = 0; i < local.partOf.count; ++i)
        stored += local.partOf.items[i] >= 0 ? 1 : 0;
    relayout(local.storedParts, stored);
    for (int32_t side = 0; side < 4; ++side)
        if (t.links[side].active)
            relayout(local.linkParts[side], t.links[side].unknowns);
    relayout(local.z, 1);
    local.work.Resize(stride, B::kAlign);
    local.stride = stride;
}

} // namespace

template <class B>
bool AppendLocalFactor(SolverState& s, TreeNode& t)
{
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count;
    const int32_t h = t.unknowns;
    if (k + 1 != local.Count() || h == 0)
        throw KVS::EInternal();
    const uint8_t* const mask = t.freeMask.bytes;
    const double* const front = t.front.data;

    // The new row's factor row: W = L^-1 b, m = M^-1 (W_rows w), the pivot.
    DoubleRow fresh{};
    KVS::ScopeGuard freeFresh([&]() noexcept { fresh.Free(); });
    fresh.Reset(h, B::kAlign);
    fresh.held = 1;
    double* const wn = fresh.data;
    for (int32_t c = local.starts.items[k]; c < local.starts.items[k + 1]; ++c)
        wn[local.unknowns.items[c]] += local.coefficients.items[c];
    for (int32_t j = 0; j < h; ++j)
        if (mask[j])
            B::OffDiagonal(wn, front + PackedRowStart(B::kPad, j), j);
    AlignedRow m;
    m.Resize(PackedFrontSize<B>(uint64_t(k + 1)), B::kAlign);
    if (k > 0)
        std::memcpy(m.data, local.factor.data, size_t(PackedFrontSize<B>(uint64_t(k))) * sizeof(double));
    double* const mk = m.data + PackedRowStart(B::kPad, k);
    for (int32_t c = 0; c < k; ++c)
        mk[c] = -B::NegDot(local.rows.items[c].data, wn, h);
    for (int32_t c = 0; c < k; ++c)
        B::OffDiagonal(mk, m.data + PackedRowStart(B::kPad, c), c);
    const double gram = -B::NegSq(wn, h), taken = -B::NegSq(mk, k);
    const double pivot = gram - taken;
    if (!(pivot > kBlockPivotTolerance * (gram + taken)))
        return false;
    mk[k] = std::sqrt(pivot);

    WidenParts<B>(t, k + 1);
    const uint64_t ks = local.stride;
    const uint64_t e = PadRow<B>(uint64_t(h));
    Modification<B> mod(s, 1.0);
    double* const block = mod.Block();
    // An outer row's entry in the new column: (w . W - v . m) / pivot; the
    // same entries are the modification's vector.
    const auto entry = [&](const double* row, const double* parts) {
        const double v = -B::NegDot(row, wn, h) + (k > 0 ? B::NegDot(parts, mk, k) : 0.0);
        return v / mk[k];
    };
    for (int32_t i = 0; i < t.constraintRows.count; ++i) {
        if (!t.Stores(i))
            continue;
        double* const parts = local.StoredPart(i);
        parts[k] = entry(t.constraintRows.items[i].data, parts);
        block[i] += parts[k];
    }
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& l = t.links[side];
        if (!l.active || l.unknowns == 0)
            continue;
        double* const target = mod.At(*l.neighbour) + l.start;
        for (int32_t r = 0; r < l.unknowns; ++r) {
            if (!l.neighbour->freeMask.bytes[l.start + r])
                continue;
            double* const parts = local.linkParts[side].data + uint64_t(r) * ks;
            parts[k] = entry(l.block + uint64_t(r) * e, parts);
            target[r] += parts[k];
        }
    }
    std::swap(local.factor.data, m.data);
    std::swap(local.factor.count, m.count);
    const int32_t slot = local.rows.AppendEmpty();
    local.rows.items[slot] = fresh;
    freeFresh.Dismiss();
    const bool held = mod.Run(nullptr, 0);
    s.modificationWork += mod.Work() + uint64_t(t.constraintRows.count + 4) * uint64_t(h + k);
    return held;
}

template <class B>
bool RemoveLocalFactor(SolverState& s, TreeNode& t, int32_t slot)
{
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count;
    const int32_t h = t.unknowns;
    if (slot < 0 || slot >= k || k != local.Count())
        throw KVS::EInternal();
    const uint64_t ks = local.stride;
    Modification<B> mod(s, -1.0);
    // The column taken out: what it held of everything after it.
    double* const block = mod.Block();
    for (int32_t i = 0; i < t.constraintRows.count; ++i)
        if (t.Stores(i))
            block[i] = local.StoredPart(i)[slot];
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& l = t.links[side];
        if (!l.active || l.unknowns == 0)
            continue;
        double* const target = mod.At(*l.neighbour) + l.start;
        for (int32_t r = 0; r < l.unknowns; ++r)
            if (l.neighbour->freeMask.bytes[l.start + r])
                target[r] = local.linkParts[side].data[uint64_t(r) * ks + uint64_t(slot)];
    }
    AlignedRow m;
    m.Resize(PackedFrontSize<B>(uint64_t(k - 1)), B::kAlign);
    double* const own = mod.At(t);
    for (int32_t c = 0, to = 0; c < k; ++c) {
        if (c == slot)
            continue;
        const double* const from = local.factor.data + PackedRowStart(B::kPad, c);
        double* const row = m.data + PackedRowStart(B::kPad, to);
        for (int32_t q = 0, at = 0; q <= c; ++q)
            if (q != slot)
                row[at++] = from[q];
        if (c > slot)
            own[h + to] = from[slot];
        ++to;
    }
    std::swap(local.factor.data, m.data);
    std::swap(local.factor.count, m.count);
    const auto drop = [&](double* parts) {
        std::memmove(parts + slot, parts + slot + 1, size_t(k - slot - 1) * sizeof(double));
        parts[k - 1] = 0.0;
    };
    for (int32_t i = 0; i < t.constraintRows.count; ++i)
        if (t.Stores(i))
            drop(local.StoredPart(i));
    for (int32_t side = 0; side < 4; ++side)
        if (t.links[side].active)
            for (int32_t r = 0; r < t.links[side].unknowns; ++r)
                drop(local.linkParts[side].data + uint64_t(r) * ks);
    local.rows.Erase(slot);
    const bool held = mod.Run(&t, h + slot);
    s.modificationWork += mod.Work();
    return held;
}

// ---------------------------------------------------------------------------
// The solve with the factor as it stands

namespace {

template <class B>
void GatherRhsFrom(TreeNode& n, const TreeNode& t) noexcept
{
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    const uint64_t e = PadRow<B>(uint64_t(h));
    const int32_t k = t.local.rows.count;
    const double* const y = t.rhs.rows[0];
    double* const rhs = n.rhs.rows[0];
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = t.links[side];
        if (!link.active || link.neighbour != &n)
            continue;
        if (const double* pushes = t.fixedPushes[side].data)
            for (int32_t r = 0; r < link.unknowns; ++r)
                rhs[link.start + r] += pushes[r];
        for (int32_t r = 0; r < link.unknowns; ++r) {
            if (!n.freeMask.bytes[link.start + r])
                continue;
            rhs[link.start + r] += B::NegDot(link.block + uint64_t(r) * e, y, h);
            if (k > 0)
                rhs[link.start + r] +=
                    B::NegDot(t.local.linkParts[side].data + uint64_t(r) * t.local.stride, t.local.z.data, k);
        }
    }
}

template <class B>
void GatherRhsSubtree(TreeNode& n, const TreeNode* t) noexcept
{
    if (!t)
        return;
    GatherRhsSubtree<B>(n, t->left.get());
    GatherRhsSubtree<B>(n, t->right.get());
    GatherRhsFrom<B>(n, *t);
}

template <class B>
void ForwardNode(TreeNode& t) noexcept
{
    if (t.left)
        ForwardNode<B>(*t.left);
    if (t.right)
        ForwardNode<B>(*t.right);
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    double* const y = t.rhs.rows[0];
    std::memcpy(y, t.rhsAfterAssembly.data, size_t(h) * sizeof(double));
    GatherRhsSubtree<B>(t, t.left.get());
    GatherRhsSubtree<B>(t, t.right.get());
    const uint8_t* const mask = t.freeMask.bytes;
    for (int32_t i = 0; i < h; ++i) {
        if (!mask[i])
            continue;
        const double* const row = t.front.data + PackedRowStart(B::kPad, i);
        y[i] = (y[i] + B::NegDot(y, row, i)) / row[i];
    }
    SolveLocalValues<B>(t);
}

template <class B>
void BlockRhsFrom(SolverState& s, const TreeNode& t) noexcept
{
    if (t.left)
        BlockRhsFrom<B>(s, *t.left);
    if (t.right)
        BlockRhsFrom<B>(s, *t.right);
    if (const double* pushes = t.blockRhsPushes.data)
        for (uint64_t i = 0; i < t.blockRhsPushes.count; ++i)
            s.blockRhs.items[i] += pushes[i];
    const int32_t h = t.unknowns;
    if (h == 0)
        return;
    const int32_t k = t.local.rows.count;
    for (int32_t i = 0; i < t.constraintRows.count; ++i) {
        if (!t.Stores(i))
            continue;
        s.blockRhs.items[i] += B::NegDot(t.constraintRows.items[i].data, t.rhs.rows[0], h);
        if (k > 0)
            s.blockRhs.items[i] +=
                B::NegDot(t.local.StoredPart(i), t.local.z.data, k);
    }
}

} // namespace

template <class B>
void ForwardWithFactor(SolverState& s) noexcept
{
    ForwardNode<B>(*s.root);
    const int32_t n = s.blockRows.count;
    for (int32_t i = 0; i < n; ++i)
        s.blockRhs.items[i] = i < s.baseRows ? s.baseValues.items[i] : s.valueStack.items[i - s.baseRows];
    BlockRhsFrom<B>(s, *s.root);
    double* const z = s.blockRhs.items;
    for (int32_t j = 0; j < n; ++j)
        if (s.blockRows.items[j].length > 0)
            B::OffDiagonal(z, s.blockRows.items[j].data, j);
    double* const lambda = s.solution.items;
    for (int32_t i = 0; i < n; ++i)
        lambda[i] = z[i];
    for (int32_t m = n; m-- > 0;)
        if (s.blockRows.items[m].length > 0)
            B::SignedDivideEliminate(lambda, s.blockRows.items[m].data, s.signs.items, m);
}

template bool AppendLocalFactor<Sse2Build>(SolverState&, TreeNode&);
template bool AppendLocalFactor<AvxBuild>(SolverState&, TreeNode&);
template bool RemoveLocalFactor<Sse2Build>(SolverState&, TreeNode&, int32_t);
template bool RemoveLocalFactor<AvxBuild>(SolverState&, TreeNode&, int32_t);
template void ForwardWithFactor<Sse2Build>(SolverState&) noexcept;
template void ForwardWithFactor<AvxBuild>(SolverState&) noexcept;
