#include "engine/rift/RiftSideChains.h"

#include "base/Exceptions.h"
#include "base/Owned.h"

namespace {

// The directed side k of sub-cell (i, j).
RiftSide SideOf(int32_t i, int32_t j, int k) noexcept
{
    switch (k) {
    case 0:
        return RiftSide{j, i, j, i + 1};
    case 1:
        return RiftSide{j, i + 1, j + 1, i + 1};
    case 2:
        return RiftSide{j + 1, i + 1, j + 1, i};
    default:
        return RiftSide{j + 1, i, j, i};
    }
}

class RiftSideTracer {
public:
    RiftSideTracer(const Table2D<SubcellSides>& flags, RiftSideChains& out) : flags_(flags), out_(out)
    {
        traced_.rows = AllocTable2DFilled<SubcellSides>(flags.rowCount, flags.colCount, SubcellSides{});
        traced_.rowCount = flags.rowCount;
        traced_.colCount = flags.colCount;
    }

    void TraceAll()
    {
        for (int32_t i = 0; i < flags_.rowCount; ++i) {
            for (int32_t j = 0; j < flags_.colCount; ++j) {
                for (int k = 0; k < 4; ++k) {
                    if (Flag(i, j, k) && !traced_.rows[i][j].side[k]) {
                        TraceChain(i, j);
                        break;
                    }
                }
            }
        }
    }

private:
    bool Inside(int32_t i, int32_t j) const noexcept
    {
        return i >= 0 && j >= 0 && i < flags_.rowCount && j < flags_.colCount;
    }
    bool Flag(int32_t i, int32_t j, int k) const noexcept
    {
        return Inside(i, j) && flags_.rows[i][j].side[k] != 0;
    }

    void Append(int32_t i, int32_t j, int k)
    {
        if (traced_.rows[i][j].side[k])
            throw KVS::EInternal();
        KVS::Append(out_.sides, SideOf(i, j, k));
        traced_.rows[i][j].side[k] = 1;
        last_ = k;
    }

    bool LastEndsAt(int32_t chainStart, int32_t col, int32_t row) const noexcept
    {
        if (out_.sides.count == chainStart)
            return true;
        const RiftSide& s = out_.sides.items[out_.sides.count - 1];
        return s.col1 == col && s.row1 == row;
    }

    // One of two opposite sides: the first when it is free and continues the
    // chain, else the second under the same rule.
    void AppendOpposite(int32_t chainStart, int32_t i, int32_t j, int first, int second)
    {
        const RiftSide a = SideOf(i, j, first), b = SideOf(i, j, second);
        if (!traced_.rows[i][j].side[first] && LastEndsAt(chainStart, a.col0, a.row0)) {
            Append(i, j, first);
            return;
        }
        if (traced_.rows[i][j].side[second] || !LastEndsAt(chainStart, b.col0, b.row0))
            throw KVS::EInternal();
        Append(i, j, second);
    }

    // Appends the sides of sub-cell (i, j) the walk takes; true when the
    // chain is complete with them (a sub-cell flagged all round).
    bool AppendSides(int32_t chainStart, int32_t i, int32_t j)
    {
        const SubcellSides f = flags_.rows[i][j];
        int set = 0;
        for (int k = 0; k < 4; ++k)
            set += f.side[k] ? 1 : 0;
        if (set == 0)
            throw KVS::EInternal();
        if (set == 4) {
            for (int k = 0; k < 4; ++k)
                Append(i, j, k);
            return true;
        }
        if (set == 2 && f.side[0] && f.side[2]) {
            AppendOpposite(chainStart, i, j, 0, 2);
            return false;
        }
        if (set == 2 && f.side[1] && f.side[3]) {
            AppendOpposite(chainStart, i, j, 1, 3);
            return false;
        }
        // One cyclic run: it begins at the flagged side after an unflagged one.
        int k = 0;
        while (!(f.side[k] && !f.side[(k + 3) % 4]))
            ++k;
        for (int n = 0; n < set; ++n)
            Append(i, j, (k + n) % 4);
        return false;
    }

    // The sub-cell and side of the next flagged side leaving the end vertex
    // of the last one: straight, else left, else back.
    void SearchNext(int32_t& i, int32_t& j, int& k) const
    {
        const RiftSide& s = out_.sides.items[out_.sides.count - 1];
        const int32_t x = s.col1, y = s.row1;
        struct Candidate {
            int32_t i, j;
            int k;
        };
        const Candidate around[4] = {{y - 1, x, 1}, {y, x, 0}, {y, x - 1, 3}, {y - 1, x - 1, 2}};
        const int start = last_ <= 1 ? 0 : 2;
        for (int n = 0; n < 4; ++n) {
            const Candidate& c = around[(start + n) % 4];
            if (Flag(c.i, c.j, c.k)) {
                i = c.i;
                j = c.j;
                k = c.k;
                return;
            }
        }
        throw KVS::EInternal();
    }

    void TraceChain(int32_t i, int32_t j)
    {
        const int32_t chainStart = out_.sides.count;
        for (;;) {
            if (AppendSides(chainStart, i, j))
                break;
            int k;
            SearchNext(i, j, k);
            // Back at a side already walked: the chain has closed. Ending at
            // the first vertex instead would cut short a chain whose first
            // sub-cell lies in the middle of a line of flagged sides.
            if (traced_.rows[i][j].side[k])
                break;
        }
        KVS::Append(out_.chains, RiftChainRange{chainStart, out_.sides.count});
    }

    const Table2D<SubcellSides>& flags_;
    RiftSideChains& out_;
    OwnedTable2D<SubcellSides> traced_;
    int last_ = 0;
};

} // namespace

void TraceRiftSides(const Table2D<SubcellSides>& flags, RiftSideChains& out)
{
    KVS::DynArrayClear(out.sides);
    KVS::DynArrayClear(out.chains);
    if (flags.rowCount < 0 || flags.colCount < 0)
        throw KVS::ERange();
    if (flags.rowCount == 0 || flags.colCount == 0)
        return;
    KVS::ScopeGuard undo([&] {
        KVS::DynArrayClear(out.sides);
        KVS::DynArrayClear(out.chains);
    });
    RiftSideTracer tracer(flags, out);
    tracer.TraceAll();
    undo.Dismiss();
}
