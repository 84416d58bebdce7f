// Filling a node's dense data from the grid system before its factorisation.
// A node writes only its own storage and reads of its neighbours (always
// ancestors) only their masks, so nodes in different subtrees are assembled
// side by side: the couplings of its fixed unknowns with a neighbour's free
// ones go into the node's own pushes towards that neighbour, which the
// neighbour gathers, and a neighbour's fixed values come from the system.
#include <algorithm>

#include "base/Array.h"
#include "engine/ConstraintRow.h"
#include "engine/FieldSystem2D.h"
#include "engine/SolverTree.h"

namespace {

// The node's pushes (towards one neighbour, or into the constraint rows'
// values), zeroed when first asked for.
double* FixedPushes(AlignedRow& pushes, int32_t count)
{
    if (!pushes.data)
        pushes.Resize(uint64_t(count), alignof(double));
    return pushes.data;
}

} // namespace

void FillFreeMask(TreeNode& t, const FieldSystem2D& system)
{
    t.freeMask.Resize(t.unknowns);
    uint8_t* const mask = t.freeMask.bytes;
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        mask[t.Index(x, y)] = system.IsMaskedCell(CellPair{x, y}) ? 0 : 1;
    });
}

template <class B>
void AssembleGrid(TreeNode& t, const FieldSystem2D& system)
{
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    const int32_t r = solver.order - 1;

    ResetNodeCore<B>(t, 1);
    for (AlignedRow& pushes : t.fixedPushes)
        pushes.Free();
    FillFreeMask(t, system);
    uint8_t* const mask = t.freeMask.bytes;
    double* const rhs = d > 0 ? t.rhs.rows[0] : nullptr;
    double* const front = t.front.data;

    // Separator: right-hand side and the lower triangle.
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const CellPair u{x, y};
        const int32_t a = t.Index(x, y);
        const bool uFree = mask[a] != 0;
        rhs[a] = system.Rhs(u);
        double* const row = front + PackedRowStart(B::kPad, a);
        const PointReach w = SeparatorReach(t, x, y, r);
        for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
            for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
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
        PlaceLink<B>(t, side);
        if (link.unknowns == 0 || d == 0)
            continue;
        const uint8_t* const nMask = n->freeMask.bytes;
        AlignedRow& pushes = t.fixedPushes[side];
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            const PointReach w = LinkReach(t, side, x, y, r);
            if (w.xa > w.xb || w.ya > w.yb)
                return;
            const CellPair u{x, y};
            const int32_t a = t.Index(x, y);
            const bool uFree = mask[a] != 0;
            for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                    const int32_t s = n->Index(x2, y2);
                    const int32_t q = s - link.start;
                    const bool vFree = nMask[s] != 0;
                    if (!uFree && !vFree)
                        continue;
                    const double m = system.MatrixEntry(u, CellPair{x2, y2});
                    if (uFree && vFree)
                        link.block[uint64_t(q) * e + uint64_t(a)] = m;
                    else if (vFree)
                        FixedPushes(pushes, link.unknowns)[q] -= m * rhs[a];
                    else
                        rhs[a] -= m * system.Rhs(CellPair{x2, y2});
                }
            }
        });
    }

    // The system's own constraint rows on this separator.
    if (d == 0)
        return;
    OwnedArray<KeyValue> list;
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
                    FixedPushes(t.blockRhsPushes, t.constraintRows.count)[i] -= rhs[a] * kv.value;
            }
        }
    }
}

template void AssembleGrid<Sse2Build>(TreeNode&, const FieldSystem2D&);
template void AssembleGrid<AvxBuild>(TreeNode&, const FieldSystem2D&);
