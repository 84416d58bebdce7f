// Changes of the tree's factor by the local rows that come and go, and the
// solve that follows them. A local row added at node t is one more multiplier
// eliminated at the end of t's unknowns: its factor column is formed from
// t's factor alone, and what it adds to everything eliminated after it (t's
// ancestors and the constraint block) is the rank-one term v v'. A local row
// taken out leaves its column's term -l l' to everything after it. Either
// term goes through the factor in the elimination order (the signed rank-one
// modification of L S L', row by row within a node), node after node up the
// chain of ancestors its vector reaches, then through the constraint block:
// the work follows the rows that change, not the rows held, and no block of
// every active row is ever formed. The vectors of one re-solve that cross a
// node go through it together as one multiple-rank change (SweepNodes:
// blocks of columns, each block's map composed once and applied to the
// node's later rows in register tiles), and the forward substitution that
// follows forms again only the nodes the vectors reached.
//
// Everything here runs on the calling thread in a fixed order, so the factor
// does not depend on the number of workers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/progress/StageProgress.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/solver/SolverTree.h"
#include "engine/spline/EngineExceptions.h"

namespace {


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

// Two columns at a time in the SSE2 lanes, as ModifyRowAvx does four: the
// running x of a pair is its entry before the pair less the pair's prefix
// sums of c e (other roundings than one by one, the same on every run), and
// one subtraction per pair carries it on, where one by one waits on one per
// column.
inline double ModifyRowSse2(double* e, const double* c, const double* a, const double* b, int32_t n,
                            double x) noexcept
{
    int32_t j = 0;
    __m128d carry = _mm_set1_pd(x);
    const __m128d zero = _mm_setzero_pd();
    for (; j + 2 <= n; j += 2) {
        const __m128d ev = _mm_loadu_pd(e + j);
        __m128d t = _mm_mul_pd(_mm_loadu_pd(c + j), ev);
        // [t0, t0 + t1], and the pair's sum in both lanes.
        t = _mm_add_pd(t, _mm_unpacklo_pd(zero, t));
        const __m128d total = _mm_unpackhi_pd(t, t);
        const __m128d xv = _mm_sub_pd(carry, t);
        _mm_storeu_pd(e + j, _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(a + j), ev), _mm_mul_pd(_mm_loadu_pd(b + j), xv)));
        carry = _mm_sub_pd(carry, total);
    }
    return ModifyRowOneByOne(e + j, c + j, a + j, b + j, n - j, _mm_cvtsd_f64(carry));
}

template <>
inline double ModifyRow<Sse2Build>(double* e, const double* c, const double* a, const double* b, int32_t n,
                                   double x) noexcept
{
    return ModifyRowSse2(e, c, a, b, n, x);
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

// Short rows one by one here (kModifyVectorRows).
template <>
inline double ModifyRow<AvxBuild>(double* e, const double* c, const double* a, const double* b, int32_t n,
                                  double x) noexcept
{
    return n < kModifyVectorRows ? ModifyRowOneByOne(e, c, a, b, n, x) : ModifyRowAvx(e, c, a, b, n, x);
}

template <class B>
class Modification;
template <class B>
bool SweepNodes(TreeNode& t, Modification<B>* const* mods, const int32_t* c0s, int32_t count);
template <class B>
bool SweepGroupBlocked(TreeNode& t, Modification<B>* const* mods, const int32_t* c0s, int32_t count);

template <class B>
class Modification {
public:
    Modification(SolverState& s, double sigma, StopPoll& poll) : s_(s), alpha_(sigma), poll_(poll)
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
        // Room for the factor's local rows now and for every row the node
        // may gain before the vector sweeps it.
        p.entries.Resize(uint64_t(n.unknowns) + uint64_t(n.local.rows.count) + uint64_t(n.local.Count()) + 1,
                         alignof(double));
        return p.entries.data;
    }
    double* Block() noexcept { return block_.data; }

    // The deepest node the vector reaches that it has not swept, or null.
    TreeNode* Deepest() const noexcept
    {
        TreeNode* deepest = nullptr;
        for (int32_t i = 0; i < count_; ++i)
            if (!pending_[i].done && (!deepest || pending_[i].node->depth > deepest->depth))
                deepest = pending_[i].node;
        return deepest;
    }
    bool Reaches(const TreeNode& n) const noexcept
    {
        for (int32_t i = 0; i < count_; ++i)
            if (pending_[i].node == &n && !pending_[i].done)
                return true;
        return false;
    }
    void Done(TreeNode& n)
    {
        for (int32_t i = 0; i < count_; ++i)
            if (pending_[i].node == &n)
                pending_[i].done = true;
    }

    uint64_t Work() const noexcept { return work_; }

private:
    friend bool SweepGroupBlocked<B>(TreeNode&, Modification<B>* const*, const int32_t*, int32_t);
    struct Pending {
        TreeNode* node = nullptr;
        AlignedRow entries{};
        bool done = false;
    };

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

public:
    const SolverSettings& Settings() const noexcept { return s_; }

    // The sweep of one node, in steps, so that several vectors can take the
    // same row while it is at hand (SweepNodes): Begin, then the front's
    // rows, the local rows and the further rows in order; false from a
    // step when a pivot gives up.
    void Begin(TreeNode& t, int32_t c0)
    {
        node_ = &t;
        c0_ = c0;
        w_ = At(t);
        const uint64_t n = uint64_t(t.unknowns + t.local.rows.count);
        if (columns_.count < 3 * n)
            columns_.Resize(3 * n, alignof(double));
        xFirst_ = lFirst_ = -1;
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& l = t.links[side];
            target_[side] = l.active && l.unknowns > 0 ? At(*l.neighbour) + l.start : nullptr;
        }
    }
    bool Reached() const noexcept { return xFirst_ >= 0 || lFirst_ >= 0; }

    // Front row r (free).
    bool FrontRow(int32_t r, double* row)
    {
        if (r < c0_)
            return true;
        Take(row, r, nullptr, 0, w_ + r);
        return Pivot(r, row + r, false);
    }
    void FixedRow(int32_t r) noexcept
    {
        if (r >= c0_)
            Identity(r);
    }
    // Local row c: its row over the unknowns and its factor row.
    bool LocalRow(int32_t c, double* x, double* m)
    {
        const int32_t h = node_->unknowns;
        if (h + c < c0_)
            return true;
        Take(x, h, m, c, w_ + h + c);
        return Pivot(h + c, m + c, true);
    }
    // A coupling row towards link `side`, its r-th.
    void LinkRow(int32_t side, int32_t r, double* x, double* l)
    {
        Take(x, node_->unknowns, l, node_->local.rows.count, target_[side] + r);
    }
    // Stored constraint row i.
    void StoredRow(int32_t i, double* x, double* l)
    {
        Take(x, node_->unknowns, l, node_->local.rows.count, Block() + i);
    }
    void End() noexcept { work_ += nodeWork_, nodeWork_ = 0; }
    // Work done for the vectors that share a node's sweep (SweepNodes),
    // which may be long for one large node.
    void Heed(uint64_t units) { poll_.Worked(units); }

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
            poll_.Worked(uint64_t(n - j));
        }
        return true;
    }

    void Identity(int32_t col) noexcept
    {
        const uint64_t n = uint64_t(node_->unknowns + node_->local.rows.count);
        columns_.data[col] = 0.0;
        columns_.data[n + col] = 1.0;
        columns_.data[2 * n + col] = 0.0;
    }
    // Row entries x[xFirst, xEnd) and l[lFirst, lEnd) through their
    // columns; the vector's entry *v goes along.
    void Take(double* x, int32_t xEnd, double* l, int32_t lEnd, double* v) noexcept
    {
        const int32_t h = node_->unknowns;
        const uint64_t n = uint64_t(h + node_->local.rows.count);
        const double* const cc = columns_.data;
        const double* const ca = cc + n;
        const double* const cb = ca + n;
        if (xFirst_ >= 0 && xEnd > xFirst_) {
            *v = ModifyRow<B>(x + xFirst_, cc + xFirst_, ca + xFirst_, cb + xFirst_, xEnd - xFirst_, *v);
            nodeWork_ += uint64_t(xEnd - xFirst_);
        }
        if (lFirst_ >= 0 && lEnd > lFirst_) {
            *v = ModifyRow<B>(l + lFirst_, cc + h + lFirst_, ca + h + lFirst_, cb + h + lFirst_, lEnd - lFirst_, *v);
            nodeWork_ += uint64_t(lEnd - lFirst_);
        }
    }
    // Column col's pivot *diagonal under the vector's entry there.
    bool Pivot(int32_t col, double* diagonal, bool negative)
    {
        const int32_t h = node_->unknowns;
        const uint64_t n = uint64_t(h + node_->local.rows.count);
        const double p = w_[col];
        if (p == 0.0) {
            Identity(col);
            return true;
        }
        const double old = *diagonal;
        double beta, next;
        if (!Step(negative ? -old * old : old * old, p, beta, next))
            return false;
        const double inv = 1.0 / old;
        columns_.data[col] = p * inv;
        columns_.data[n + col] = inv * next;
        columns_.data[2 * n + col] = beta * next;
        *diagonal = next;
        if (col < h && xFirst_ < 0)
            xFirst_ = col;
        if (col >= h && lFirst_ < 0)
            lFirst_ = col - h;
        return true;
    }

    SolverState& s_;
    double alpha_;
    StopPoll& poll_;
    AlignedRow block_{};
    AlignedRow columns_{};
    TreeNode* node_ = nullptr;
    int32_t c0_ = 0;
    double* w_ = nullptr;
    double* target_[4] = {};
    int32_t xFirst_ = -1, lFirst_ = -1;
    uint64_t nodeWork_ = 0;
    Pending pending_[kMaxChain];
    int32_t count_ = 0;
    uint64_t work_ = 0;
};

// Node t swept by vectors mods[0, count) in turn (vector v from column
// c0s[v]): every row of the node is taken by each vector while it is at
// hand, in the order the vectors come, which gives each entry the same
// operations in the same order as sweeping the vectors one after another.
template <class B>
bool SweepGroupOneByOne(TreeNode& t, Modification<B>* const* mods, const int32_t* c0s, int32_t count)
{
    const int32_t h = t.unknowns;
    if (h == 0)
        return true;
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count;
    if (k > 0 && !PartsFollowRows(t))
        throw KVS::EInternal();
    const uint64_t ks = local.stride;
    const uint64_t e = PadRow<B>(uint64_t(h));
    const uint8_t* const mask = t.freeMask.bytes;
    int32_t first = h + k;
    for (int32_t v = 0; v < count; ++v) {
        mods[v]->Begin(t, c0s[v]);
        first = std::min(first, c0s[v]);
    }
    // What a row costs the vectors that take it, at most.
    const auto heed = [&](int32_t entries) { mods[0]->Heed(uint64_t(entries) * uint64_t(count)); };
    for (int32_t r = first; r < h; ++r) {
        double* const row = t.front.data + PackedRowStart(B::kPad, r);
        for (int32_t v = 0; v < count; ++v) {
            if (!mask[r])
                mods[v]->FixedRow(r);
            else if (!mods[v]->FrontRow(r, row))
                return false;
        }
        heed(r + 1);
    }
    for (int32_t c = std::max(0, first - h); c < k; ++c) {
        double* const m = local.factor.data + PackedRowStart(B::kPad, c);
        for (int32_t v = 0; v < count; ++v)
            if (!mods[v]->LocalRow(c, local.rows.items[c].data, m))
                return false;
        heed(h + c + 1);
    }
    bool reached = false;
    for (int32_t v = 0; v < count; ++v)
        reached = reached || mods[v]->Reached();
    if (reached) {
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& l = t.links[side];
            if (!l.active || l.unknowns == 0)
                continue;
            const uint8_t* const free = l.neighbour->freeMask.bytes + l.start;
            double* const parts = local.linkParts[side].data;
            for (int32_t r = 0; r < l.unknowns; ++r)
                if (free[r]) {
                    for (int32_t v = 0; v < count; ++v)
                        if (mods[v]->Reached())
                            mods[v]->LinkRow(side, r, l.block + uint64_t(r) * e, parts ? parts + uint64_t(r) * ks : nullptr);
                    heed(h + k);
                }
        }
        for (int32_t i = 0; i < t.constraintRows.count; ++i)
            if (t.Stores(i)) {
                for (int32_t v = 0; v < count; ++v)
                    if (mods[v]->Reached())
                        mods[v]->StoredRow(i, t.constraintRows.items[i].data, k > 0 ? local.StoredPart(i) : nullptr);
                heed(h + k);
            }
    }
    for (int32_t v = 0; v < count; ++v)
        mods[v]->End();
    return true;
}

constexpr int32_t RoundUp(int32_t n, int32_t to) noexcept { return (n + to - 1) / to * to; }

// One (column, vector) step of the modification for n inputs side by side:
// x -= c e, then e = a e + b x, lane by lane (n a multiple of 4).
__attribute__((target("avx2,fma"))) void ColumnStepFma(double* e, double* x, double c, double a, double b,
                                                         int32_t n) noexcept
{
    const __m256d cv = _mm256_set1_pd(c), av = _mm256_set1_pd(a), bv = _mm256_set1_pd(b);
    for (int32_t u = 0; u < n; u += 4) {
        const __m256d ev = _mm256_loadu_pd(e + u);
        const __m256d xv = _mm256_fnmadd_pd(cv, ev, _mm256_loadu_pd(x + u));
        _mm256_storeu_pd(x + u, xv);
        _mm256_storeu_pd(e + u, _mm256_fmadd_pd(bv, xv, _mm256_mul_pd(av, ev)));
    }
}

// Inputs r[0..kMapRows)[0, n) against n rows of M into the accumulators of
// two four-lane columns, two per input row.
__attribute__((target("avx2,fma"), always_inline)) inline void MapStepFma(const double* const* r, int32_t n,
                                                                          const double*& mu, int32_t padded,
                                                                          __m256d* a) noexcept
{
    const double* rs[kMapRows];
#pragma GCC unroll 8
    for (int32_t i = 0; i < kMapRows; ++i)
        rs[i] = r[i];
    for (int32_t u = 0; u < n; ++u, mu += padded) {
        const __m256d m0 = _mm256_loadu_pd(mu), m1 = _mm256_loadu_pd(mu + 4);
#pragma GCC unroll 8
        for (int32_t i = 0; i < kMapRows; ++i) {
            const __m256d v = _mm256_broadcast_sd(rs[i] + u);
            a[2 * i] = _mm256_fmadd_pd(v, m0, a[2 * i]);
            a[2 * i + 1] = _mm256_fmadd_pd(v, m1, a[2 * i + 1]);
        }
    }
}

// out[i][0, padded) = [e[i][0, bw), x[i][0, qp)] M for i < kMapRows, M by
// rows (input u at u * padded), padded a multiple of 8.
__attribute__((target("avx2,fma"))) void MapRowsFma(const double* const* e, const double* const* x, int32_t bw,
                                                       int32_t qp, const double* m, int32_t padded,
                                                       double* const* out) noexcept
{
    for (int32_t c = 0; c < padded; c += 8) {
        __m256d a[2 * kMapRows];
#pragma GCC unroll 16
        for (int32_t i = 0; i < 2 * kMapRows; ++i)
            a[i] = _mm256_setzero_pd();
        // M's block from the entries to them and from the vectors to them
        // are upper triangular: an output takes no later input of its kind.
        const int32_t eTo = std::min(bw, c + 8), xTo = c < bw ? qp : std::min(qp, c + 8 - bw);
        const double* mu = m + c;
        MapStepFma(e, eTo, mu, padded, a);
        mu = m + int64_t(bw) * padded + c;
        MapStepFma(x, xTo, mu, padded, a);
#pragma GCC unroll 8
        for (int32_t i = 0; i < kMapRows; ++i) {
            _mm256_storeu_pd(out[i] + c, a[2 * i]);
            _mm256_storeu_pd(out[i] + c + 4, a[2 * i + 1]);
        }
    }
}

// Whether the blocked sweep is worth its doubled multiply-adds: only with
// the fused four-lane kernels; elsewhere the one-by-one recurrence is as
// fast.
template <class B>
bool BlockedSweepPays() noexcept
{
    if constexpr (std::is_same_v<B, AvxBuild>) {
        // Chosen once: the processor does not change under a running solver.
        static const bool fma = IsFmaUsable();
        return fma;
    }
    return false;
}

// The first column of node t at which a vector's entries w (from column
// c0) are not zero, over a free unknown or a local row: every column before
// it leaves the vector and the rows as they are. The node's columns when
// there is none.
inline int32_t FirstChangedColumn(const TreeNode& t, const double* w, int32_t c0) noexcept
{
    const int32_t h = t.unknowns, n = h + t.local.rows.count;
    const uint8_t* const mask = t.freeMask.bytes;
    for (int32_t j = std::max(0, c0); j < n; ++j)
        if (w[j] != 0.0 && (j >= h || mask[j]))
            return j;
    return n;
}

// Node t swept by the group mods[0, q) as one multiple-rank change: the
// node's columns in blocks; within a block, the block's own rows take every
// vector in turn as the one-by-one sweep does (their pivots are tested the
// same way, vector by vector), which gives each (column, vector) its three
// coefficients; those compose into the block's map M, and every row after
// the block (its entries there and the vectors' entries on it) goes through
// M at once. The vectors keep their order inside every block, so the
// factor is the one the changes one after another give, up to rounding.
// The vectors' entries on the node's rows are gathered into one table (a
// row's q entries side by side) for the sweep and handed back after it.
template <class B>
bool SweepGroupBlocked(TreeNode& t, Modification<B>* const* mods, const int32_t* c0s, int32_t q)
{
    const int32_t h = t.unknowns;
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count;
    if (k > 0 && !PartsFollowRows(t))
        throw KVS::EInternal();
    if (q < 1 || q > kGroupVectors || !BlockedSweepPays<B>())
        throw KVS::EInternal();
    const int32_t n = h + k;
    const uint64_t ks = local.stride;
    const uint64_t e = PadRow<B>(uint64_t(h));
    const uint8_t* const mask = t.freeMask.bytes;
    // The first column any vector changes: before it every column leaves
    // every vector as it is.
    // Each vector's own first such column: a block before it leaves the
    // vector out of its map.
    int32_t first = n;
    int32_t firsts[kGroupVectors];
    for (int32_t v = 0; v < q; ++v) {
        mods[v]->Begin(t, c0s[v]);
        firsts[v] = FirstChangedColumn(t, mods[v]->w_, c0s[v]);
        first = std::min(first, firsts[v]);
    }
    if (first >= n) {
        for (int32_t v = 0; v < q; ++v)
            mods[v]->End();
        return true;
    }
    Modification<B>& lead = *mods[0];

    // The table's rows: the node's own (front, then local rows), the link
    // rows side after side, the constraint rows.
    int32_t linkStart[4] = {};
    int32_t rows = n;
    for (int32_t side = 0; side < 4; ++side) {
        linkStart[side] = rows;
        const LinkRecord& l = t.links[side];
        if (l.active && l.unknowns > 0)
            rows += l.unknowns;
    }
    const int32_t storedStart = rows;
    rows += t.constraintRows.count;
    const int32_t qp = RoundUp(q, 4);
    KVS::OwnedBlock<double> table(int32_t(std::min<int64_t>(int64_t(rows) * qp, INT32_MAX)));
    if (int64_t(rows) * qp > INT32_MAX)
        throw KVS::EOverflow();
    double* const x = table.Get();
    const auto hand = [&](bool back) noexcept {
        for (int32_t v = 0; v < q; ++v) {
            Modification<B>& m = *mods[v];
            const auto move = [&](double* entries, int32_t start, int32_t count) {
                double* to = x + int64_t(start) * qp + v;
                if (back)
                    for (int32_t r = 0; r < count; ++r, to += qp)
                        entries[r] = *to;
                else
                    for (int32_t r = 0; r < count; ++r, to += qp)
                        *to = entries[r];
            };
            move(m.w_, 0, n);
            for (int32_t side = 0; side < 4; ++side)
                if (m.target_[side])
                    move(m.target_[side], linkStart[side], t.links[side].unknowns);
            move(m.Block(), storedStart, t.constraintRows.count);
        }
        if (!back)
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t v = q; v < qp; ++v)
                    x[int64_t(r) * qp + v] = 0.0;
    };
    hand(false);

    const int32_t bMax = std::min(32, std::max(8, RoundUp(q, 4)));
    const int32_t wMax = RoundUp(bMax + qp, 8);
    // Per vector its coefficients c, a, b over the block's columns; the map
    // by rows (input u at u * wMax); a tile's outputs.
    KVS::OwnedBlock<double> coefficients(3 * q * bMax);
    KVS::OwnedBlock<double> map(wMax * wMax);
    KVS::OwnedBlock<double> mapColumns(wMax * wMax);
    KVS::OwnedBlock<double> tiles(kMapRows * wMax);
    double* const cc = coefficients.Get();
    double* const ca = cc + q * bMax;
    double* const cb = ca + q * bMax;
    double* const mt = map.Get();
    double* const mc = mapColumns.Get();
    const auto identity = [&](int32_t v, int32_t o) noexcept {
        cc[v * bMax + o] = 0.0;
        ca[v * bMax + o] = 1.0;
        cb[v * bMax + o] = 0.0;
    };

    // Rows after the block, kMapRows at a time: the row's entries over the
    // block and its row of the table.
    struct Pending {
        double* entries;
        double* table;
    };
    Pending batch[kMapRows];
    int32_t batched = 0;
    int32_t bw = 0, width = 0, padded = 0, qb = 0, qa = 0;
    double* out[kMapRows];
    for (int32_t i = 0; i < kMapRows; ++i)
        out[i] = tiles.Get() + i * wMax;
    const auto flush = [&] {
        if (batched == 0)
            return;
        const double* es[kMapRows];
        const double* xs[kMapRows];
        for (int32_t i = 0; i < kMapRows; ++i) {
            es[i] = batch[i < batched ? i : 0].entries;
            xs[i] = batch[i < batched ? i : 0].table;
        }
        MapRowsFma(es, xs, bw, qb, mt, padded, out);
        for (int32_t i = 0; i < batched; ++i) {
            std::memcpy(batch[i].entries, out[i], size_t(bw) * sizeof(double));
            std::memcpy(batch[i].table, out[i] + bw, size_t(qb) * sizeof(double));
        }
        const uint64_t units = uint64_t(batched) * uint64_t(bw) * uint64_t(qa);
        lead.work_ += units;
        lead.Heed(units);
        batched = 0;
    };
    const auto take = [&](double* entries, int32_t row) {
        batch[batched++] = Pending{entries, x + int64_t(row) * qp};
        if (batched == kMapRows)
            flush();
    };

    for (int32_t j0 = first; j0 < n;) {
        const bool front = j0 < h;
        const int32_t j1 = std::min(front ? h : n, j0 + bMax);
        bw = j1 - j0;
        // The vectors the block changes: those that begin before its end
        // (sorted by their beginnings, a leading share of the group).
        int32_t active = 0;
        for (int32_t v = 0; v < q; ++v)
            if (firsts[v] < j1)
                active = v + 1;
        qb = std::min(qp, RoundUp(active, 4));
        qa = std::min(q, qb);
        // The inputs: the block's entries, then the table's row (its
        // padding's zeros included, which the map sends to zero).
        width = bw + qb;
        padded = RoundUp(width, 8);
        // The block's own rows.
        for (int32_t j = j0; j < j1; ++j) {
            const int32_t o = j - j0;
            if (front && !mask[j]) {
                for (int32_t v = 0; v < qa; ++v)
                    identity(v, o);
                continue;
            }
            double* const row = front ? t.front.data + PackedRowStart(B::kPad, j)
                                      : local.factor.data + PackedRowStart(B::kPad, j - h);
            double* const segment = row + (front ? j0 : j0 - h);
            double* const diagonal = row + (front ? j : j - h);
            double* const xj = x + int64_t(j) * qp;
            for (int32_t v = 0; v < qa; ++v) {
                Modification<B>& m = *mods[v];
                if (j < c0s[v]) {
                    identity(v, o);
                    continue;
                }
                if (o > 0) {
                    xj[v] = ModifyRow<B>(segment, cc + v * bMax, ca + v * bMax, cb + v * bMax, o, xj[v]);
                    lead.work_ += uint64_t(o);
                }
                const double p = xj[v];
                if (p == 0.0) {
                    identity(v, o);
                    continue;
                }
                const double old = *diagonal;
                double beta, next;
                if (!m.Step(front ? old * old : -old * old, p, beta, next))
                    return false;
                const double inv = 1.0 / old;
                cc[v * bMax + o] = p * inv;
                ca[v * bMax + o] = inv * next;
                cb[v * bMax + o] = beta * next;
                *diagonal = next;
            }
        }
        // The map by its columns (one per output), every unit input going
        // through the block's columns vector by vector side by side; then by
        // rows for the tiles (the padding's inputs map to nothing).
        const int32_t stride = RoundUp(width, 4);
        for (int32_t o = 0; o < width; ++o) {
            double* const column = mc + int64_t(o) * stride;
            for (int32_t u = 0; u < stride; ++u)
                column[u] = 0.0;
            if (o < bw + qa)
                column[o] = 1.0;
        }
        for (int32_t v = 0; v < qa; ++v) {
            double* const xv = mc + int64_t(bw + v) * stride;
            for (int32_t o = 0; o < bw; ++o) {
                const double c = cc[v * bMax + o], a = ca[v * bMax + o], b = cb[v * bMax + o];
                if (c == 0.0 && a == 1.0 && b == 0.0)
                    continue;
                ColumnStepFma(mc + int64_t(o) * stride, xv, c, a, b, stride);
            }
        }
        for (int32_t u = 0; u < width; ++u) {
            double* const r = mt + int64_t(u) * padded;
            for (int32_t o = 0; o < width; ++o)
                r[o] = mc[int64_t(o) * stride + u];
            for (int32_t o = width; o < padded; ++o)
                r[o] = 0.0;
        }
        lead.Heed(uint64_t(width) * uint64_t(bw) * uint64_t(qa));
        // Every row after the block.
        if (front)
            for (int32_t r = j1; r < h; ++r)
                if (mask[r])
                    take(t.front.data + PackedRowStart(B::kPad, r) + j0, r);
        for (int32_t c = std::max(0, j1 - h); c < k; ++c)
            take(front ? local.rows.items[c].data + j0 : local.factor.data + PackedRowStart(B::kPad, c) + (j0 - h),
                 h + c);
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& l = t.links[side];
            if (!l.active || l.unknowns == 0)
                continue;
            const uint8_t* const free = l.neighbour->freeMask.bytes + l.start;
            double* const parts = local.linkParts[side].data;
            for (int32_t r = 0; r < l.unknowns; ++r)
                if (free[r])
                    take(front ? l.block + uint64_t(r) * e + j0 : parts + uint64_t(r) * ks + (j0 - h),
                         linkStart[side] + r);
        }
        for (int32_t i = 0; i < t.constraintRows.count; ++i)
            if (t.Stores(i))
                take(front ? t.constraintRows.items[i].data + j0 : local.StoredPart(i) + (j0 - h), storedStart + i);
        flush();
        j0 = j1;
    }
    hand(true);
    for (int32_t v = 0; v < q; ++v)
        mods[v]->End();
    CountSolverWork(lead.s_.counters, SolverCounters{.groupSweeps = 1});
    return true;
}

// Node t swept by vectors mods[0, count) (vector v from column c0s[v]) in
// groups of kGroupVectors, a group sweeping the whole node before the next
// begins. The vectors go in the order of the first column they change (in
// their order where equal), so that a group's early blocks carry only the
// few that begin there. Any order gives the same factor up to rounding:
// what the vectors leave to the node's ancestors sums to the same change of
// what the node hands on, and every pivot on the way is tested as it goes.
template <class B>
bool SweepNodes(TreeNode& t, Modification<B>* const* mods, const int32_t* c0s, int32_t count)
{
    if (t.unknowns == 0)
        return true;
    OwnedArray<int32_t> firsts, order;
    for (int32_t v = 0; v < count; ++v) {
        KVS::Append(firsts, FirstChangedColumn(t, mods[v]->At(t), c0s[v]));
        KVS::Append(order, v);
    }
    std::stable_sort(order.items, order.items + count,
                     [&](int32_t a, int32_t b) { return firsts.items[a] < firsts.items[b]; });
    OwnedArray<Modification<B>*> sorted;
    OwnedArray<int32_t> starts;
    for (int32_t v = 0; v < count; ++v) {
        KVS::Append(sorted, mods[order.items[v]]);
        KVS::Append(starts, c0s[order.items[v]]);
    }
    const bool blocked = BlockedSweepPays<B>();
    for (int32_t g = 0; g < count; g += kGroupVectors) {
        const int32_t q = std::min(kGroupVectors, count - g);
        const bool held = blocked && q >= mods[0]->Settings().blockedFrom ? SweepGroupBlocked<B>(t, sorted.items + g, starts.items + g, q)
                                            : SweepGroupOneByOne<B>(t, sorted.items + g, starts.items + g, q);
        if (!held)
            return false;
    }
    return true;
}

// The parts over the multipliers laid out again with room for `k` of them.
// Parts that no longer follow the node's stored rows are laid out afresh
// when no factor column holds values in them yet (the node's rows all went
// before a factorisation that then had none to lay out); with columns in
// them they cannot be mended here: KVS::EInternal, before anything is
// written.
template <class B>
void WidenParts(TreeNode& t, int32_t k)
{
    LocalRowSet& local = t.local;
    const bool follow = PartsFollowRows(t);
    if (!follow && local.rows.count > 0)
        throw KVS::EInternal();
    const uint64_t wanted = PadRow<B>(uint64_t(k));
    if (follow && wanted <= local.stride && local.z.count >= wanted)
        return;
    // Only parts that follow the rows are worth keeping.
    const uint64_t old = follow ? local.stride : 0, stride = std::max(wanted, local.stride);
    const auto relayout = [&](AlignedRow& parts, int32_t count) {
        AlignedRow wider;
        wider.Resize(uint64_t(count) * stride, B::kAlign);
        if (parts.data && old > 0)
            for (int32_t r = 0; r < count && uint64_t(r + 1) * old <= parts.count; ++r)
                std::memcpy(wider.data + uint64_t(r) * stride, parts.data + uint64_t(r) * old,
                            size_t(old) * sizeof(double));
        parts = std::move(wider);
    };
    int32_t stored = 0;
    if (follow)
        for (int32_t i = 0; i < local.partOf.count; ++i)
            stored += local.partOf.items[i] >= 0 ? 1 : 0;
    else
        stored = NumberStoredRows(t);
    relayout(local.storedParts, stored);
    for (int32_t side = 0; side < 4; ++side)
        if (t.links[side].active)
            relayout(local.linkParts[side], t.links[side].unknowns);
    relayout(local.z, 1);
    local.work.Resize(stride, B::kAlign);
    local.stride = stride;
    if (!PartsFollowRows(t))
        throw KVS::EInternal();
}

} // namespace

// The factor row and column of local row `serial` at the end of node t's
// factor (LocalRowSet), with the vector of what it adds to everything after
// it; false when its pivot is lost in the rounding (dependent rows).
template <class B>
bool AppendColumn(TreeNode& t, int32_t serial, Modification<B>& mod)
{
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count;
    const int32_t h = t.unknowns;
    const int32_t logical = local.SlotOf(serial);
    if (logical < 0 || h == 0)
        throw KVS::EInternal();
    const uint8_t* const mask = t.freeMask.bytes;
    const double* const front = t.front.data;

    // The new row's factor row: W = L^-1 b, m = M^-1 (W_rows w), the pivot.
    // Owned here until the row table takes it (DoubleRow is the table's
    // plain record).
    AlignedRow fresh;
    fresh.Resize(uint64_t(h), B::kAlign);
    double* const wn = fresh.data;
    for (int32_t c = local.starts.items[logical]; c < local.starts.items[logical + 1]; ++c)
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
    local.factor = std::move(m);
    const int32_t slot = local.rows.AppendEmpty();
    local.rows.items[slot] = DoubleRow{.data = fresh.Release(), .length = h, .held = 1};
    KVS::Append(local.factored, serial);
    return true;
}

// Takes factor row `serial` out of node t's factor, with the vector of what
// its column gave everything after it, which sweeps t itself from column
// `column` on.
template <class B>
void RemoveColumn(TreeNode& t, int32_t serial, Modification<B>& mod, int32_t& column)
{
    LocalRowSet& local = t.local;
    const int32_t k = local.rows.count;
    const int32_t h = t.unknowns;
    int32_t slot = 0;
    while (slot < local.factored.count && local.factored.items[slot] != serial)
        ++slot;
    if (slot >= k || k != local.factored.count || !PartsFollowRows(t))
        throw KVS::EInternal();
    const uint64_t ks = local.stride;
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
    local.factor = std::move(m);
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
    KVS::EraseAt(local.factored, slot);
    column = h + slot;
}

// The rows that came and went since the last solve, in the order they did:
// node by node, deepest first, each node's own changes and the vectors that
// reach it taken in that order, consecutive vectors sweeping the node's rows
// together (SweepNodes); then the constraint block, vector after vector. The
// factor comes out as the changes one after another would leave it.
template <class B>
bool ApplyLocalChanges(SolverState& s, StageProgress& progress, double position)
{
    const int32_t n = s.localChanges.count;
    if (n == 0)
        return true;
    // Every way out but the end leaves the factor half modified.
    KVS::ScopeGuard broken([&]() noexcept { s.needsRefactor = true; });
    StopPoll poll(&progress, position);
    // The changes nearer the root first, in their order at each depth: a
    // node's own changes then come before every vector from below, which
    // reach it as one run. Changes at different nodes commute (the factor
    // of the rows held is one, and each node keeps its rows' order), so
    // only the roundings differ from the order they came in.
    {
        int32_t shallow = INT32_MAX, deep = INT32_MIN;
        for (int32_t i = 0; i < n; ++i) {
            shallow = std::min(shallow, s.localChanges.items[i].node->depth);
            deep = std::max(deep, s.localChanges.items[i].node->depth);
        }
        if (shallow < deep) {
            OwnedArray<SolverState::LocalChange> sorted;
            for (int32_t d = shallow; d <= deep; ++d)
                for (int32_t i = 0; i < n; ++i)
                    if (s.localChanges.items[i].node->depth == d)
                        KVS::Append(sorted, s.localChanges.items[i]);
            std::memcpy(s.localChanges.items, sorted.items, size_t(n) * sizeof(SolverState::LocalChange));
        }
    }
    // Change i's vector, made when its node is reached.
    KVS::OwnedPointerArray<Modification<B>> mods;
    for (int32_t i = 0; i < n; ++i)
        mods.Append(KVS::Owned<Modification<B>>());
    OwnedArray<uint8_t> done;
    for (int32_t i = 0; i < n; ++i)
        KVS::Append(done, uint8_t(0));
    OwnedArray<Modification<B>*> run;
    OwnedArray<int32_t> starts;
    for (;;) {
        // Each node the changes reach looks at every change.
        poll.Worked(uint64_t(n));
        TreeNode* t = nullptr;
        for (int32_t i = 0; i < n; ++i) {
            TreeNode* const c = !done.items[i] ? s.localChanges.items[i].node : (mods.items[i] ? mods.items[i]->Deepest() : nullptr);
            if (c && (!t || c->depth > t->depth))
                t = c;
        }
        if (!t)
            break;
        t->forwardStale = true;
        run.count = 0;
        starts.count = 0;
        const auto flush = [&] {
            const bool held = run.count == 0 || SweepNodes(*t, run.items, starts.items, run.count);
            for (int32_t v = 0; v < run.count; ++v)
                run.items[v]->Done(*t);
            run.count = 0;
            starts.count = 0;
            return held;
        };
        for (int32_t i = 0; i < n; ++i) {
            if (mods.items[i] && mods.items[i]->Reaches(*t)) {
                KVS::Append(run, mods.items[i]);
                KVS::Append(starts, 0);
                continue;
            }
            const SolverState::LocalChange& change = s.localChanges.items[i];
            if (done.items[i] || change.node != t)
                continue;
            if (!flush())
                return false;
            done.items[i] = 1;
            mods.Put(i, KVS::MakeOwned<Modification<B>>(s, change.add ? 1.0 : -1.0, poll));
            // A new column costs a solve with the node's factor.
            poll.Worked(uint64_t(t->unknowns) * uint64_t(t->unknowns + t->constraintRows.count) / 2);
            if (change.add) {
                if (!AppendColumn<B>(*t, change.serial, *mods.items[i]))
                    return false;
            } else {
                int32_t column = 0;
                RemoveColumn<B>(*t, change.serial, *mods.items[i], column);
                KVS::Append(run, mods.items[i]);
                KVS::Append(starts, column);
            }
        }
        if (!flush())
            return false;
    }
    uint64_t work = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!mods.items[i]->SweepBlock())
            return false;
        work += mods.items[i]->Work();
    }
    s.modificationWork += work;
    CountSolverWork(s.counters, SolverCounters{.modificationWork = int64_t(work)});
    s.localChanges.count = 0;
    broken.Dismiss();
    return true;
}

// ---------------------------------------------------------------------------
// The solve with the factor as it stands

namespace {

template <class B>
void GatherRhsFrom(TreeNode& n, const TreeNode& t, uint64_t& work) noexcept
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
        work += uint64_t(link.unknowns) * uint64_t(h + k);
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
void GatherRhsSubtree(TreeNode& n, const TreeNode* t, uint64_t& work) noexcept
{
    if (!t)
        return;
    GatherRhsSubtree<B>(n, t->left.get(), work);
    GatherRhsSubtree<B>(n, t->right.get(), work);
    GatherRhsFrom<B>(n, *t, work);
}

// The entries a node's own forward substitution reads: its front and its
// local rows (SolveLocalValues).
inline uint64_t OwnForwardWork(const TreeNode& t) noexcept
{
    const uint64_t h = uint64_t(t.unknowns), k = uint64_t(t.local.rows.count);
    return h * (h + 1) / 2 + k * h + k * (k + 1) / 2;
}

// What a forward substitution of the whole subtree reads: every node's own
// part and every coupling block gathered into its neighbour.
uint64_t FullForwardWork(const TreeNode& t) noexcept
{
    uint64_t work = t.unknowns > 0 ? OwnForwardWork(t) : 0;
    if (t.unknowns > 0)
        for (int32_t side = 0; side < 4; ++side) {
            const LinkRecord& l = t.links[side];
            if (l.active && l.neighbour)
                work += uint64_t(l.unknowns) * uint64_t(t.unknowns + t.local.rows.count);
        }
    if (t.left)
        work += FullForwardWork(*t.left);
    if (t.right)
        work += FullForwardWork(*t.right);
    return work;
}

uint64_t FactorBytes(const TreeNode& t) noexcept
{
    uint64_t doubles = t.front.count + t.local.factor.count + t.local.storedParts.count + t.local.z.count;
    for (int32_t side = 0; side < 4; ++side)
        doubles += t.linkBlocks[side].count + t.local.linkParts[side].count;
    for (int32_t c = 0; c < t.local.rows.count; ++c)
        doubles += uint64_t(t.local.rows.items[c].length);
    uint64_t bytes = doubles * sizeof(double);
    if (t.left)
        bytes += FactorBytes(*t.left);
    if (t.right)
        bytes += FactorBytes(*t.right);
    return bytes;
}

// The forward substitution of the nodes whose factor changed and of their
// ancestors (a node gathers from its whole subtree); the others keep what
// the last solve formed. True when t's was formed again.
template <class B>
bool ForwardNode(TreeNode& t, StopPoll& poll, uint64_t& work)
{
    bool below = false;
    if (t.left)
        below = ForwardNode<B>(*t.left, poll, work);
    if (t.right)
        below = ForwardNode<B>(*t.right, poll, work) || below;
    if (!below && !t.forwardStale)
        return false;
    const int32_t h = t.unknowns;
    if (h == 0) {
        t.forwardStale = false;
        return true;
    }
    poll.Worked(uint64_t(h) * uint64_t(h) / 2);
    work += OwnForwardWork(t);
    double* const y = t.rhs.rows[0];
    std::memcpy(y, t.rhsAfterAssembly.data, size_t(h) * sizeof(double));
    GatherRhsSubtree<B>(t, t.left.get(), work);
    GatherRhsSubtree<B>(t, t.right.get(), work);
    const uint8_t* const mask = t.freeMask.bytes;
    for (int32_t i = 0; i < h; ++i) {
        if (!mask[i])
            continue;
        const double* const row = t.front.data + PackedRowStart(B::kPad, i);
        y[i] = (y[i] + B::NegDot(y, row, i)) / row[i];
    }
    SolveLocalValues<B>(t);
    t.forwardStale = false;
    return true;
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
void ForwardWithFactor(SolverState& s, StageProgress& progress, double position)
{
    StopPoll poll(&progress, position);
    const auto start = std::chrono::steady_clock::now();
    uint64_t work = 0;
    ForwardNode<B>(*s.root, poll, work);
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
    SolverCounters d;
    d.forwardWork = int64_t(work);
    d.fullForwardWork = int64_t(FullForwardWork(*s.root));
    d.forwardNanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    d.peakFactorBytes = int64_t(FactorBytes(*s.root));
    CountSolverWork(s.counters, d);
}

void CountFactorBytes(SolverState& s) noexcept
{
    if (s.root)
        CountSolverWork(s.counters, SolverCounters{.peakFactorBytes = int64_t(FactorBytes(*s.root))});
}

template bool ApplyLocalChanges<Sse2Build>(SolverState&, StageProgress&, double);
template bool ApplyLocalChanges<AvxBuild>(SolverState&, StageProgress&, double);
template void ForwardWithFactor<Sse2Build>(SolverState&, StageProgress&, double);
template void ForwardWithFactor<AvxBuild>(SolverState&, StageProgress&, double);
