// Filling a node's dense data from the grid system before its factorisation.
// Nodes are assembled before their children, so every neighbour (always an
// ancestor) is assembled already when a node moves the couplings of fixed
// unknowns into the neighbour's right-hand side.
#include <algorithm>

#include "base/Array.h"
#include "engine/ConstraintRow.h"
#include "engine/FieldSystem2D.h"
#include "engine/SolverTree.h"

namespace {

// Calls visit(x, y) for the separator's points in numbering order.
template <class Visit>
void ForEachPoint(const TreeNode& t, Visit&& visit)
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

void FreeScratch(KVS::DynArray<KeyValue>& list) noexcept
{
    KVS::MemFree(list.items);
    list = KVS::DynArray<KeyValue>{};
}

} // namespace

template <class B>
void AssembleGrid(TreeNode& t, const FieldSystem2D& system)
{
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    const int32_t r = solver.order - 1;

    t.front.Resize(PackedFrontSize<B>(uint64_t(d)), B::kAlign);
    t.freeMask.Resize(d);
    t.rhs.Reset(1, d, B::kAlign, false);
    t.solution.Reset(1, d, B::kAlign, true);
    for (int32_t side = 0; side < 4; ++side) {
        t.linkBlocks[side].Free();
        t.links[side].block = nullptr;
        t.links[side].active = 0;
    }
    uint8_t* const mask = t.freeMask.bytes;
    double* const rhs = d > 0 ? t.rhs.rows[0] : nullptr;
    double* const front = t.front.data;

    // Separator: mask, right-hand side and the lower triangle.
    ForEachPoint(t, [&](int32_t x, int32_t y) {
        const CellPair u{x, y};
        const int32_t a = t.Index(x, y);
        const bool uFree = !system.IsMaskedCell(u);
        mask[a] = uFree ? 1 : 0;
        rhs[a] = system.Rhs(u);
        double* const row = front + PackedRowStart(B::kPad, a);
        const int32_t xa = std::max(t.sepLow.row, x - r), xb = std::min(t.sepHigh.row - 1, x + r);
        const int32_t ya = std::max(t.sepLow.col, y - r), yb = std::min(t.sepHigh.col - 1, y + r);
        for (int32_t x2 = xa; x2 <= xb; ++x2) {
            for (int32_t y2 = ya; y2 <= yb; ++y2) {
                const int32_t b = t.Index(x2, y2);
                if (b > a)
                    continue;
                const bool vFree = mask[b] != 0;
                if (!uFree && !vFree)
                    continue;
                const double m = system.MatrixEntry(u, CellPair{x2, y2});
                if (uFree && vFree)
                    row[b] = m;
                else if (vFree)
                    rhs[b] -= m * rhs[a];
                else
                    rhs[a] -= m * rhs[b];
            }
        }
    });

    // Links: coupling blocks towards the neighbours.
    for (int32_t side = 0; side < 4; ++side) {
        LinkRecord& link = t.links[side];
        TreeNode* const n = link.neighbour;
        if (!n)
            continue;
        const bool yLink = side == kLowerY || side == kUpperY;
        link.start = yLink ? n->SepY() * (link.lo - n->sepLow.row) : n->SepX() * (link.lo - n->sepLow.col);
        for (int32_t other = 0; other < 4; ++other) {
            link.offsets[other] = 0;
            const TreeNode* m = t.links[other].neighbour;
            if (other == side || !m || m->depth >= n->depth)
                continue;
            const LinkRecord& ny = n->links[other];
            const int32_t stride = (other == kLowerY || other == kUpperY) ? m->SepY() : m->SepX();
            link.offsets[other] = stride * (t.links[other].lo - ny.lo);
        }
        t.linkBlocks[side].Resize(e * uint64_t(link.unknowns), B::kAlign);
        link.block = t.linkBlocks[side].data;
        link.active = 1;
        if (link.unknowns == 0 || d == 0)
            continue;
        const uint8_t* const nMask = n->freeMask.bytes;
        double* const nRhs = n->rhs.rows[0];
        ForEachPoint(t, [&](int32_t x, int32_t y) {
            int32_t xa, xb, ya, yb;
            if (yLink) {
                xa = std::max(link.lo, x - r);
                xb = std::min(link.hi - 1, x + r);
                ya = std::max(n->sepLow.col, y - r);
                yb = std::min(n->sepHigh.col - 1, y + r);
            } else {
                xa = std::max(n->sepLow.row, x - r);
                xb = std::min(n->sepHigh.row - 1, x + r);
                ya = std::max(link.lo, y - r);
                yb = std::min(link.hi - 1, y + r);
            }
            if (xa > xb || ya > yb)
                return;
            const CellPair u{x, y};
            const int32_t a = t.Index(x, y);
            const bool uFree = mask[a] != 0;
            for (int32_t x2 = xa; x2 <= xb; ++x2) {
                for (int32_t y2 = ya; y2 <= yb; ++y2) {
                    const int32_t s = n->Index(x2, y2);
                    const int32_t q = s - link.start;
                    const bool vFree = nMask[s] != 0;
                    if (!uFree && !vFree)
                        continue;
                    const double m = system.MatrixEntry(u, CellPair{x2, y2});
                    if (uFree && vFree)
                        link.block[uint64_t(q) * e + uint64_t(a)] = m;
                    else if (vFree)
                        nRhs[s] -= m * rhs[a];
                    else
                        rhs[a] -= m * nRhs[s];
                }
            }
        });
    }

    // The system's own constraint rows on this separator.
    if (d == 0)
        return;
    KVS::DynArray<KeyValue> list{};
    try {
        int32_t i = 0;
        for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
            for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k, ++i) {
                if (!t.Stores(i))
                    continue;
                list.count = 0;
                system.ConstraintRowAt(g, k).CollectCoefficients(list, t.sepLow, t.sepHigh);
                double* const row = t.constraintRows.items[i].data;
                for (int32_t j = 0; j < list.count; ++j) {
                    const KeyValue& kv = list.items[j];
                    const int32_t a = t.Index(kv.index.row, kv.index.col);
                    if (mask[a])
                        row[a] += kv.value;
                    else
                        solver.blockRhs.items[i] -= rhs[a] * kv.value;
                }
            }
        }
    } catch (...) {
        FreeScratch(list);
        throw;
    }
    FreeScratch(list);
}

template void AssembleGrid<Sse2Build>(TreeNode&, const FieldSystem2D&);
template void AssembleGrid<AvxBuild>(TreeNode&, const FieldSystem2D&);
