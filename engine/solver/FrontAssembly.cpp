// Filling a node's dense data from its system before its factorisation.
// A node writes only its own storage and reads of its neighbours (always
// ancestors) only their masks, so nodes in different subtrees are assembled
// side by side: the couplings of its fixed unknowns with a neighbour's free
// ones go into the node's own pushes towards that neighbour, which the
// neighbour gathers, and a neighbour's fixed values come from the system.
#include <algorithm>

#include "base/Array.h"
#include "engine/PackageSolverKind.h"
#include "engine/RiftSolverKind.h"
#include "engine/solver/SolverKinds.h"
#include "engine/solver/SolverTree.h"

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

template <class Kind>
void FillFreeMask(TreeNode& t, const typename Kind::System& system)
{
    t.freeMask.Resize(t.unknowns);
    uint8_t* const mask = t.freeMask.bytes;
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const int32_t k = t.Index(x, y);
        const int32_t a0 = FirstUnknown<Kind>(t, k);
        for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i)
            mask[a0 + i] = Kind::IsFixed(system, CellPair{x, y}, i) ? 0 : 1;
    });
}

template <class B, class Kind>
void AssembleNode(TreeNode& t, const typename Kind::System& system)
{
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    const int32_t r = solver.order - 1;

    ResetNodeCore<B>(t, 1);
    for (AlignedRow& pushes : t.fixedPushes)
        pushes.Free();
    t.blockRhsPushes.Free();
    FillFreeMask<Kind>(t, system);
    uint8_t* const mask = t.freeMask.bytes;
    double* const rhs = d > 0 ? t.rhs.rows[0] : nullptr;
    double* const front = t.front.data;

    // Separator: right-hand side and the lower triangle. Unknowns of the
    // earlier points and sheets have their right-hand side already.
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const CellPair u{x, y};
        const int32_t k = t.Index(x, y);
        const int32_t a0 = FirstUnknown<Kind>(t, k);
        const PointReach w = SeparatorReach(t, x, y, r);
        for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i) {
            const int32_t a = a0 + i;
            const bool uFree = mask[a] != 0;
            rhs[a] = Kind::Rhs(system, u, i);
            double* const row = front + PackedRowStart(B::kPad, a);
            for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                    const int32_t l = t.Index(x2, y2);
                    const int32_t b0 = FirstUnknown<Kind>(t, l);
                    for (int32_t j = 0, n = PointUnknowns<Kind>(t, l); j < n && b0 + j <= a; ++j) {
                        const int32_t b = b0 + j;
                        const bool vFree = mask[b] != 0;
                        if (!uFree && !vFree)
                            continue;
                        const double m = Kind::Matrix(system, u, i, CellPair{x2, y2}, j);
                        if (uFree && vFree)
                            row[b] = m;
                        else if (vFree)
                            rhs[b] -= m * rhs[a];
                        else
                            rhs[a] -= m * rhs[b];
                    }
                }
            }
        }
    });

    // Links: coupling blocks towards the neighbours.
    for (int32_t side = 0; side < 4; ++side) {
        LinkRecord& link = t.links[side];
        TreeNode* const n = link.neighbour;
        if (!n)
            continue;
        PlaceLinkBy<B>(t, side, [](const TreeNode& m, int32_t k) {
            if constexpr (Kind::kSheets)
                return m.sepIndex.items[std::min(k, m.sepIndex.count - 1)];
            else
                return k;
        });
        if (link.unknowns == 0 || d == 0)
            continue;
        const uint8_t* const nMask = n->freeMask.bytes;
        AlignedRow& pushes = t.fixedPushes[side];
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            const PointReach w = LinkReach(t, side, x, y, r);
            if (w.xa > w.xb || w.ya > w.yb)
                return;
            const CellPair u{x, y};
            const int32_t k = t.Index(x, y);
            const int32_t a0 = FirstUnknown<Kind>(t, k);
            for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i) {
                const int32_t a = a0 + i;
                const bool uFree = mask[a] != 0;
                for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                    for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                        const int32_t l = n->Index(x2, y2);
                        const int32_t s0 = FirstUnknown<Kind>(*n, l);
                        for (int32_t j = 0; j < PointUnknowns<Kind>(*n, l); ++j) {
                            const int32_t s = s0 + j;
                            const int32_t q = s - link.start;
                            const bool vFree = nMask[s] != 0;
                            if (!uFree && !vFree)
                                continue;
                            const CellPair v{x2, y2};
                            const double m = Kind::Matrix(system, u, i, v, j);
                            if (uFree && vFree)
                                link.block[uint64_t(q) * e + uint64_t(a)] = m;
                            else if (vFree)
                                FixedPushes(pushes, link.unknowns)[q] -= m * rhs[a];
                            else
                                rhs[a] -= m * Kind::Rhs(system, v, j);
                        }
                    }
                }
            }
        });
    }

    // The system's own constraint rows on this separator.
    if (d == 0)
        return;
    OwnedArray<typename Kind::Entry> list;
    int32_t i = 0;
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k, ++i) {
            if (!t.Stores(i))
                continue;
            list.count = 0;
            Kind::Collect(Kind::RowAt(system, g, k), list, t.sepLow, t.sepHigh);
            double* const row = t.constraintRows.items[i].data;
            for (int32_t j = 0; j < list.count; ++j) {
                const typename Kind::Entry& entry = list.items[j];
                const int32_t a = EntryUnknown<Kind>(t, entry);
                if (mask[a])
                    row[a] += Kind::EntryValue(entry);
                else
                    FixedPushes(t.blockRhsPushes, t.constraintRows.count)[i] -= rhs[a] * Kind::EntryValue(entry);
            }
        }
    }
}

#define TESSARO_FRONT_ASSEMBLY(B, Kind)                                  \
    template void AssembleNode<B, Kind>(TreeNode&, const Kind::System&);
TESSARO_FRONT_ASSEMBLY(Sse2Build, GridKind)
TESSARO_FRONT_ASSEMBLY(AvxBuild, GridKind)
TESSARO_FRONT_ASSEMBLY(Sse2Build, RiftKind)
TESSARO_FRONT_ASSEMBLY(AvxBuild, RiftKind)
TESSARO_FRONT_ASSEMBLY(Sse2Build, PackageKind)
TESSARO_FRONT_ASSEMBLY(AvxBuild, PackageKind)
#undef TESSARO_FRONT_ASSEMBLY
template void FillFreeMask<GridKind>(TreeNode&, const GridKind::System&);
template void FillFreeMask<RiftKind>(TreeNode&, const RiftKind::System&);
template void FillFreeMask<PackageKind>(TreeNode&, const PackageKind::System&);
