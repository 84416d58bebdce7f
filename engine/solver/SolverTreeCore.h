// What the field solver's tree (SolverTree.h) and the process solver's tree
// (ProcessSolver.h) have in common: the node core (window, separator, links,
// front, coupling blocks, right-hand sides and solutions), the splitting
// rule, the measure of a node's unknowns, overlaps and work weight, the
// placement of the coupling blocks, the checked sizes they use, the count of
// the constraint rows, the progress span of a node, the frame of the chunk
// tables and of the factorisation pass, and the factories of the builds.
// Each tree adds its own payload to the node and calls these for the rest,
// so both trees cut a window, and report their progress, the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "base/Array.h"
#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/solver/PackedFront.h"
#include "engine/progress/StageProgress.h"

class ThreadPool;

enum LinkSide : int32_t { kLowerY = 0, kUpperY = 1, kLowerX = 2, kUpperX = 3 };

// ---------------------------------------------------------------------------
// Checked sizes (KVS::EOverflow when they leave the range)

// The shared checked arithmetic, held to the trees' unsigned 64-bit sizes
// whatever the callers' operand types.
inline uint64_t CheckedMul(uint64_t a, uint64_t b) { return KVS::CheckedMul(a, b); }
inline uint64_t CheckedSum(uint64_t a, uint64_t b) { return KVS::CheckedAdd(a, b); }

// Points of a window as a signed 32-bit count; 0 for an empty window.
inline int32_t PointCount(int64_t dx, int64_t dy)
{
    if (dx <= 0 || dy <= 0)
        return 0;
    if (dx > INT32_MAX || dy > INT32_MAX || dx * dy > INT32_MAX)
        throw KVS::EOverflow();
    return int32_t(dx * dy);
}

// ---------------------------------------------------------------------------
// The node core

// Nodes live in KVS::MemAlloc blocks (like the engine's other storage) and
// are owned through NodePtr: a node frees its payload and its subtree when
// it goes.
template <class Node>
using NodePtr = KVS::Owned<Node>;

template <class Node>
struct TreeLink {
    Node* neighbour = nullptr; // the ancestor bordering this side; not owned
    double* block = nullptr;   // one row of PadRow(unknowns of the node) per overlap unknown
    int32_t lo = 0, hi = 0;    // overlap along the shared axis
    uint8_t active = 0;
    int32_t unknowns = 0;
    int32_t start = 0;    // first overlap unknown in the neighbour's numbering
    int32_t offsets[4]{}; // this overlap inside the neighbour's own links
};

// Coordinates: x is the first index of a coefficient pair (CellPair::row), y
// the second (CellPair::col). A separator that spans its node's whole x range
// is numbered x outer ("column order"), any other y outer ("row order").
template <class Node>
struct TreeNodeCore {
    int32_t depth = 0;
    NodePtr<Node> left;
    NodePtr<Node> right;
    CellPair low{}, high{};
    CellPair sepLow{}, sepHigh{};
    int32_t unknowns = 0;
    uint64_t weight = 0;
    TreeLink<Node> links[4]{};
    AlignedRow front{};
    AlignedRow linkBlocks[4]{};
    AlignedRowSet rhs{};
    AlignedRowSet solution{};

    // True when the separator spans the window's x range (x outer numbering).
    bool ColumnOrder() const noexcept { return sepLow.row == low.row && sepHigh.row == high.row; }
    int32_t SepX() const noexcept { return sepHigh.row - sepLow.row; }
    int32_t SepY() const noexcept { return sepHigh.col - sepLow.col; }
    // Number of separator point (x, y).
    int32_t Index(int32_t x, int32_t y) const noexcept
    {
        return ColumnOrder() ? (x - sepLow.row) * SepY() + (y - sepLow.col) : (y - sepLow.col) * SepX() + (x - sepLow.row);
    }
    uint64_t OwnWeight() const noexcept
    {
        return weight - (left ? left->weight : 0) - (right ? right->weight : 0);
    }
};

// ---------------------------------------------------------------------------
// Construction

// Allocates a node over [low, high) with its four neighbours (lower-y,
// upper-y, lower-x, upper-x) and runs construct(node), which builds the rest
// and the subtree; on a failure the node's owner frees what was built and the
// exception passes on.
template <class Node, class Construct>
NodePtr<Node> NewTreeNodeOf(int32_t depth, CellPair low, CellPair high, Node* lowerY, Node* upperY, Node* lowerX,
                            Node* upperX, Construct&& construct)
{
    NodePtr<Node> node = KVS::MakeOwned<Node>();
    node->depth = depth;
    node->low = low;
    node->high = high;
    node->links[kLowerY].neighbour = lowerY;
    node->links[kUpperY].neighbour = upperY;
    node->links[kLowerX].neighbour = lowerX;
    node->links[kUpperX].neighbour = upperX;
    construct(*node);
    return node;
}

// The splitting rule: a window whose longer side is at least three bands
// long is cut in its middle by a band of order - 1 rows or columns (the
// separator): across y when y is strictly the longer side, else across x.
// The children come from
// makeChild(low, high, lowerY, upperY, lowerX, upperX); without a cut the
// separator is the whole window.
template <class Node, class MakeChild>
void SplitWindow(Node& t, int32_t order, bool maySplit, MakeChild&& makeChild)
{
    const int32_t f = order - 1;
    const int32_t x0 = t.low.row, y0 = t.low.col, x1 = t.high.row, y1 = t.high.col;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    t.sepLow = t.low;
    t.sepHigh = t.high;
    Node* const lowerY = t.links[kLowerY].neighbour;
    Node* const upperY = t.links[kUpperY].neighbour;
    Node* const lowerX = t.links[kLowerX].neighbour;
    Node* const upperX = t.links[kUpperX].neighbour;
    if (maySplit && f > 0 && dy > dx && dy >= 3 * int64_t(f)) {
        const int32_t o = int32_t((dy - f) / 2);
        t.sepLow = CellPair{x0, y0 + o};
        t.sepHigh = CellPair{x1, y0 + o + f};
        t.left = makeChild(t.low, CellPair{x1, y0 + o}, lowerY, &t, lowerX, upperX);
        t.right = makeChild(CellPair{x0, y0 + o + f}, t.high, &t, upperY, lowerX, upperX);
    } else if (maySplit && f > 0 && dy <= dx && dx >= 3 * int64_t(f)) {
        const int32_t o = int32_t((dx - f) / 2);
        t.sepLow = CellPair{x0 + o, y0};
        t.sepHigh = CellPair{x0 + o + f, y1};
        t.left = makeChild(t.low, CellPair{x0 + o, y1}, lowerY, upperY, lowerX, &t);
        t.right = makeChild(CellPair{x0 + o + f, y0}, t.high, lowerY, upperY, &t, upperX);
    }
}

// The separator's unknowns, each link's overlap with its neighbour's
// separator (widened by order - 1 beyond the window) and its unknowns, and
// the weight of the front and the coupling blocks. count(x0, x1, y0, y1)
// gives the unknowns of the points [x0, x1) x [y0, y1), a non-empty range.
template <class B, class Node, class Count>
void MeasureNodeBy(Node& t, int32_t order, Count&& count)
{
    const int32_t f = order - 1;
    const int32_t x0 = t.low.row, y0 = t.low.col, x1 = t.high.row, y1 = t.high.col;
    const auto unknownsOf = [&](int64_t xa, int64_t xb, int64_t ya, int64_t yb) -> int32_t {
        if (PointCount(xb - xa, yb - ya) == 0)
            return 0;
        return count(int32_t(xa), int32_t(xb), int32_t(ya), int32_t(yb));
    };
    t.unknowns = unknownsOf(t.sepLow.row, t.sepHigh.row, t.sepLow.col, t.sepHigh.col);
    const uint64_t padded = PadRow<B>(uint64_t(t.unknowns));
    t.weight = PackedFrontSize<B>(uint64_t(t.unknowns));
    for (int32_t side = 0; side < 4; ++side) {
        auto& link = t.links[side];
        const Node* m = link.neighbour;
        if (!m)
            continue;
        int64_t lo, hi;
        const bool yLink = side == kLowerY || side == kUpperY;
        if (yLink) {
            lo = std::max<int64_t>(m->sepLow.row, int64_t(x0) - f);
            hi = std::min<int64_t>(int64_t(x1) + f, m->sepHigh.row);
        } else {
            lo = std::max<int64_t>(m->sepLow.col, int64_t(y0) - f);
            hi = std::min<int64_t>(int64_t(y1) + f, m->sepHigh.col);
        }
        if (hi < lo)
            hi = lo;
        link.lo = int32_t(lo);
        link.hi = int32_t(hi);
        link.unknowns = yLink ? unknownsOf(lo, hi, m->sepLow.col, m->sepHigh.col)
                              : unknownsOf(m->sepLow.row, m->sepHigh.row, lo, hi);
        t.weight = CheckedSum(t.weight, CheckedMul(uint64_t(link.unknowns), padded));
    }
}

// The same with one unknown per point.
template <class B, class Node>
void MeasureNode(Node& t, int32_t order)
{
    MeasureNodeBy<B>(t, order, [](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
        return PointCount(int64_t(xb) - xa, int64_t(yb) - ya);
    });
}

// The children's weights, last of a node's weight.
template <class Node>
void AddChildWeights(Node& t)
{
    if (t.left)
        t.weight = CheckedSum(t.weight, t.left->weight);
    if (t.right)
        t.weight = CheckedSum(t.weight, t.right->weight);
}

// Share of the root's work weight; 1 for a tree without work.
template <class Node>
double WorkShare(const Node* root, uint64_t work) noexcept
{
    const uint64_t total = root ? root->weight : 0;
    if (total == 0)
        return 1.0;
    return double(work) * (1.0 / double(total));
}

// The positions within [lo, hi] that a node's own work spans, when `work`
// units of the tree are done before it; `work` moves past the node.
struct ProgressSpan {
    double from;
    double to;
};

template <class Node>
ProgressSpan NodeProgressSpan(const Node* root, const Node& t, uint64_t& work, double lo, double hi) noexcept
{
    const uint64_t done = work;
    work = done + t.OwnWeight();
    return ProgressSpan{ProgressPoint(lo, hi, WorkShare(root, done)), ProgressPoint(lo, hi, WorkShare(root, work))};
}


// The factorisation pass: every node assembled before its children (its
// neighbours, all ancestors, are assembled already), each node factorised
// after its children, over its progress span of [lo, hi].
template <class Node, class Assemble, class Factor>
void FactorSubtree(Node& t, const Node* root, uint64_t& work, double lo, double hi, Assemble& assemble,
                   Factor& factor)
{
    assemble(t);
    if (t.left)
        FactorSubtree(*t.left, root, work, lo, hi, assemble, factor);
    if (t.right)
        FactorSubtree(*t.right, root, work, lo, hi, assemble, factor);
    factor(t, NodeProgressSpan(root, t, work, lo, hi));
}

// ---------------------------------------------------------------------------
// Constraint rows

// The rows of all groups, rowCount(g) of group g: KVS::ERange for a negative
// count, KVS::EOverflow when the sum leaves int32.
template <class RowCount>
int32_t CountConstraintRows(int32_t groups, RowCount&& rowCount)
{
    if (groups < 0)
        throw KVS::ERange();
    int32_t rows = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t k = rowCount(g);
        if (k < 0)
            throw KVS::ERange();
        if (k > INT32_MAX - rows)
            throw KVS::EOverflow();
        rows += k;
    }
    return rows;
}

// ---------------------------------------------------------------------------
// The builds on the heap, for a fit that picks one at run time: chunkSize
// work units per chunk of a front job (KVS::ERange below 1), KVS::EOutOfMemory.

template <class Solver>
KVS::Owned<Solver> NewSolverBuild(ThreadPool& pool, int32_t chunkSize)
{
    return KVS::MakeOwned<Solver>(pool, chunkSize);
}

// ---------------------------------------------------------------------------
// Assembly

// Calls visit(x, y) for the separator's points in numbering order.
template <class Node, class Visit>
void ForEachSeparatorPoint(const Node& t, Visit&& visit)
{
    if (t.ColumnOrder()) {
        for (int32_t x = t.sepLow.row; x < t.sepHigh.row; ++x)
            for (int32_t y = t.sepLow.col; y < t.sepHigh.col; ++y)
                visit(x, y);
    } else {
        for (int32_t y = t.sepLow.col; y < t.sepHigh.col; ++y)
            for (int32_t x = t.sepLow.row; x < t.sepHigh.row; ++x)
                visit(x, y);
    }
}

// The front and rhsRows right-hand-side and solution rows, zeroed where the
// factorisation accumulates; the coupling blocks dropped until placed.
template <class B, class Node>
void ResetNodeCore(Node& t, int32_t rhsRows)
{
    const int32_t d = t.unknowns;
    t.front.Resize(PackedFrontSize<B>(uint64_t(d)), B::kAlign);
    t.rhs.Reset(rhsRows, d, B::kAlign, false);
    t.solution.Reset(rhsRows, d, B::kAlign, true);
    for (int32_t side = 0; side < 4; ++side) {
        t.linkBlocks[side].Free();
        t.links[side].block = nullptr;
        t.links[side].active = 0;
    }
}

// The link's place in its neighbour's numbering and inside the neighbour's
// own links, and its zeroed coupling block; the link is active afterwards.
// Needs the neighbour (an ancestor) placed already. first(m, k): the number
// of the first unknown of separator point k of node m.
template <class B, class Node, class First>
void PlaceLinkBy(Node& t, int32_t side, First&& first)
{
    // Where an overlap starting at lo begins in m's numbering: the lower-y
    // and upper-y neighbours are numbered x outer, the others y outer.
    const auto startIn = [&](const Node& m, int32_t s, int32_t lo) {
        const bool y = s == kLowerY || s == kUpperY;
        return first(m, y ? m.Index(lo, m.sepLow.col) : m.Index(m.sepLow.row, lo));
    };
    auto& link = t.links[side];
    Node* const n = link.neighbour;
    link.start = startIn(*n, side, link.lo);
    for (int32_t other = 0; other < 4; ++other) {
        link.offsets[other] = 0;
        const Node* m = t.links[other].neighbour;
        if (other == side || !m || m->depth >= n->depth)
            continue;
        link.offsets[other] = startIn(*m, other, t.links[other].lo) - startIn(*m, other, n->links[other].lo);
    }
    t.linkBlocks[side].Resize(PadRow<B>(uint64_t(t.unknowns)) * uint64_t(link.unknowns), B::kAlign);
    link.block = t.linkBlocks[side].data;
    link.active = 1;
}

// The same with one unknown per point.
template <class B, class Node>
void PlaceLink(Node& t, int32_t side)
{
    PlaceLinkBy<B>(t, side, [](const Node&, int32_t k) { return k; });
}

// The closed ranges [xa, xb] x [ya, yb] of points within r of (x, y): on
// the node's own separator, or on the neighbour's overlap of a link.
struct PointReach {
    int32_t xa, xb, ya, yb;
};

template <class Node>
PointReach SeparatorReach(const Node& t, int32_t x, int32_t y, int32_t r) noexcept
{
    return PointReach{std::max(t.sepLow.row, x - r), std::min(t.sepHigh.row - 1, x + r),
                      std::max(t.sepLow.col, y - r), std::min(t.sepHigh.col - 1, y + r)};
}

template <class Node>
PointReach LinkReach(const Node& t, int32_t side, int32_t x, int32_t y, int32_t r) noexcept
{
    const auto& link = t.links[side];
    const Node& n = *link.neighbour;
    if (side == kLowerY || side == kUpperY)
        return PointReach{std::max(link.lo, x - r), std::min(link.hi - 1, x + r), std::max(n.sepLow.col, y - r),
                          std::min(n.sepHigh.col - 1, y + r)};
    return PointReach{std::max(n.sepLow.row, x - r), std::min(n.sepHigh.row - 1, x + r), std::max(link.lo, y - r),
                      std::min(link.hi - 1, y + r)};
}

// ---------------------------------------------------------------------------
// Chunk tables

// The work units of a chunk; KVS::ERange for a size below 1.
inline uint64_t ChunkUnits(int32_t chunkSize)
{
    if (chunkSize <= 0)
        throw KVS::ERange();
    return uint64_t(chunkSize);
}

// What a solver is built with: the task's pool (not owned) and the work
// units per chunk of its front jobs.
struct SolverSettings {
    ThreadPool* pool = nullptr; // null: everything on the calling thread
    int32_t chunkSize = 0;
    // The vectors from which a group crosses a node as one blocked change
    // (kBlockedFrom); tests take it lower to reach that path with the few
    // vectors of a small system.
    int32_t blockedFrom = kBlockedFrom;

    // KVS::ERange for a chunk size below 1.
    void Settle(ThreadPool& workers, int32_t units)
    {
        chunkSize = int32_t(ChunkUnits(units));
        pool = &workers;
    }
    // Without a pool: every pass runs on the thread that calls the solver,
    // so the system is only ever called from there and its failures reach
    // the caller as they were thrown.
    void SettleOnCaller(int32_t units)
    {
        chunkSize = int32_t(ChunkUnits(units));
        pool = nullptr;
    }
    bool OnCaller() const noexcept { return pool == nullptr; }
};

// Boundaries of the rows [0, end) cut into chunks: 0 first, then the end of
// each chunk. take(i, w) moves row i on through the rows of one chunk,
// adding their work to w (0 at the start of each chunk).
template <class Take>
OwnedArray<int32_t> CutIntoChunks(int64_t end, Take&& take)
{
    OwnedArray<int32_t> table;
    KVS::Append(table, 0);
    int64_t i = 0;
    while (i < end) {
        uint64_t w = 0;
        take(i, w);
        KVS::Append(table, int32_t(i));
    }
    return table;
}

// Rows [i, end) into the chunk at `cost` each, until it holds c units.
inline void TakeRows(int64_t& i, int64_t end, uint64_t cost, uint64_t& w, uint64_t c)
{
    while (i < end && w < c) {
        w = CheckedSum(w, cost);
        ++i;
    }
}

// Front rows [i, ...) into the chunk: steps of s rows (s halving towards the
// end of the t front rows, and carried on to the next chunk), each worth its
// entries, until the chunk holds c work units or the front ends.
inline void TakeFrontRows(int64_t& i, int64_t& s, int64_t t, uint64_t& w, uint64_t c)
{
    while (i < t && w < c) {
        if (i + s <= t) {
            w = CheckedSum(w, uint64_t(s * (s + 1) / 2 + i * s));
            i += s;
        } else {
            s /= 2;
        }
    }
}
