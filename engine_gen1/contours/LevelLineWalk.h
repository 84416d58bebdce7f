// Level lines of one value over a grid of samples, by marching squares with
// visit bits, so that every piece of a line is traced once. A sample is high
// when its value >= level. A line that closes inside the grid comes back
// closed (its first point repeated at its end), one that reaches the border
// open, running from the end the backward walk reached to the end the
// forward walk reached; lines come in the order of the first cell of each
// that a row-by-row scan meets.
//
// A saddle cell holds two segments, split the same way whichever diagonal is
// high (one half around corner (i, j), one around corner (i + 1, j + 1), both
// through the crossing of the diagonals); a saddle whose second half no walk
// reached starts a line of its own. A cell with a sample that is not finite
// is never crossed, and a walk that reaches it stops there as at the border,
// so no NaN enters a line.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "engine_gen1/contours/ContourTracer.h"

namespace LevelLineDetail {

enum Side : int { kTop, kRight, kBottom, kLeft, kNone };

constexpr uint8_t kHalf1 = 1; // joins left and top, cutting off corner A
constexpr uint8_t kHalf2 = 2; // joins bottom and right, cutting off corner E

struct Cell {
    CornerSample A, B, D, E; // (i, j), (i, j + 1), (i + 1, j), (i + 1, j + 1)
    uint8_t crossed;         // bit s: side s is crossed
    bool saddle;
};

template <class Corners>
class LevelLineWalk {
public:
    LevelLineWalk(const Corners& corners, int32_t rows, int32_t cols, float level)
        : corners_(corners), rows_(rows), cols_(cols), level_(level)
    {
    }

    void Run(KVS::DynArray<Polyline>& result)
    {
        const int32_t rows = rows_ - 1, cols = cols_ - 1;
        visits_.Resize(rows, cols);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) {
                Cell c;
                if (!Load({i, j}, c))
                    continue;
                // A saddle cell may start a second trace for its other half.
                while (c.crossed && visits_.rows[i][j] != kVisitBoth)
                    Trace({i, j}, result);
            }
    }

    ~LevelLineWalk()
    {
        OffsetBufferFree(deque_);
    }

private:
    CornerSample Corner(int32_t i, int32_t j) const noexcept { return corners_(i, j); }

    // False outside the grid and for a cell with a missing value.
    bool Load(CellIndex at, Cell& c) const noexcept
    {
        if (at.i < 0 || at.j < 0 || at.i > rows_ - 2 || at.j > cols_ - 2)
            return false;
        c.A = Corner(at.i, at.j);
        c.B = Corner(at.i, at.j + 1);
        c.D = Corner(at.i + 1, at.j);
        c.E = Corner(at.i + 1, at.j + 1);
        if (!std::isfinite(c.A.value) || !std::isfinite(c.B.value) || !std::isfinite(c.D.value) ||
            !std::isfinite(c.E.value))
            return false;
        const bool a = c.A.value >= level_, b = c.B.value >= level_, d = c.D.value >= level_,
                   e = c.E.value >= level_;
        c.crossed = uint8_t((a != b) << kTop | (b != e) << kRight | (d != e) << kBottom | (a != d) << kLeft);
        c.saddle = a == e && b == d && a != b;
        return true;
    }

    static void EdgeOf(const Cell& c, int side, const CornerSample*& p, const CornerSample*& q) noexcept
    {
        switch (side) {
        case kTop: p = &c.A, q = &c.B; break;
        case kRight: p = &c.B, q = &c.E; break;
        case kBottom: p = &c.D, q = &c.E; break;
        default: p = &c.A, q = &c.D; break;
        }
    }

    static CellIndex Across(CellIndex at, int side) noexcept
    {
        switch (side) {
        case kTop: return {at.i - 1, at.j};
        case kRight: return {at.i, at.j + 1};
        case kBottom: return {at.i + 1, at.j};
        default: return {at.i, at.j - 1};
        }
    }

    static int EntryOf(CellIndex previous, CellIndex current) noexcept
    {
        if (previous.i < current.i)
            return kTop;
        if (previous.i > current.i)
            return kBottom;
        if (previous.j > current.j)
            return kRight;
        if (previous.j < current.j)
            return kLeft;
        return kNone;
    }

    // The crossed sides of an ordinary cell in the order top, right, bottom,
    // left: the exit is the one that is not the entry; without an entry the
    // forward pass takes the first, the backward pass the second.
    static int OrdinaryExit(const Cell& c, int entry, bool forward) noexcept
    {
        int first = kNone, second = kNone;
        for (int s = kTop; s <= kLeft; ++s)
            if (c.crossed >> s & 1) {
                if (first == kNone)
                    first = s;
                else
                    second = s;
            }
        if (entry == kNone)
            return forward ? first : second;
        return entry == first ? second : first;
    }

    static void SaddleExit(int entry, bool forward, uint8_t bits, uint8_t& half, int& exit) noexcept
    {
        switch (entry) {
        case kLeft: half = kHalf1, exit = kTop; return;
        case kTop: half = kHalf1, exit = kLeft; return;
        case kBottom: half = kHalf2, exit = kRight; return;
        case kRight: half = kHalf2, exit = kBottom; return;
        default:
            half = (bits & kHalf1) ? kHalf2 : kHalf1;
            exit = half == kHalf1 ? (forward ? kTop : kLeft) : (forward ? kRight : kBottom);
        }
    }

    static Point2F SaddlePoint(const Cell& c) noexcept
    {
        Point2F s;
        return IntersectLines2D(s, SegmentF{c.A.x, c.A.y, c.E.x, c.E.y}, SegmentF{c.D.x, c.D.y, c.B.x, c.B.y});
    }

    void Trace(CellIndex start, KVS::DynArray<Polyline>& result)
    {
        CellIndex current = start, previous = start;
        bool closed = false;
        uint8_t firstMask = 0;
        ContourTracer tracer{visits_, current, level_, deque_, previous, &closed, &firstMask};
        Cell c;
        while (!closed && Load(current, c)) {
            uint8_t& bits = visits_.rows[current.i][current.j];
            const int entry = EntryOf(previous, current);
            const CornerSample *p, *q;
            if (c.saddle) {
                uint8_t half;
                int exit;
                SaddleExit(entry, true, bits, half, exit);
                EdgeOf(c, exit, p, q);
                tracer.AppendSaddleCrossing(*p, *q, SaddlePoint(c), Across(current, exit), half);
            } else if (bits == kVisitBoth) {
                closed = true;
            } else {
                const int exit = OrdinaryExit(c, entry, true);
                EdgeOf(c, exit, p, q);
                deque_.PushBackPacked(LevelCrossing(*p, *q, level_));
                bits = kVisitBoth;
                if (firstMask == 0)
                    firstMask = kVisitBoth;
                tracer.MoveTo(Across(current, exit));
            }
        }
        if (closed) {
            deque_.PushBackPacked(deque_.points[0]);
            Finish(result);
            return;
        }
        // Open: walk the other way from the start cell. Its saddle point
        // comes again with the backward step through the same half.
        visits_.rows[start.i][start.j] &= uint8_t(~firstMask);
        if (firstMask != kVisitBoth)
            deque_.PopFront();
        current = previous = start;
        while (Load(current, c)) {
            const uint8_t bits = visits_.rows[current.i][current.j];
            const int entry = EntryOf(previous, current);
            const CornerSample *p, *q;
            const CellIndex before = current;
            if (c.saddle) {
                uint8_t half;
                int exit;
                SaddleExit(entry, false, bits, half, exit);
                EdgeOf(c, exit, p, q);
                tracer.PrependSaddleCrossing(*p, *q, SaddlePoint(c), Across(current, exit), half);
            } else {
                const int exit = OrdinaryExit(c, entry, false);
                EdgeOf(c, exit, p, q);
                tracer.PrependCrossing(*p, *q, Across(current, exit));
            }
            if (current.i == before.i && current.j == before.j)
                break; // that cell or half was walked already
        }
        Finish(result);
    }

    void Finish(KVS::DynArray<Polyline>& result)
    {
        PolylineList::AppendFromDeque(result, deque_.View());
        deque_.ClearCentred();
    }

    const Corners& corners_;
    int32_t rows_;
    int32_t cols_;
    float level_;
    ByteTable2D visits_{};
    PointDeque deque_{};
};

} // namespace LevelLineDetail

// The lines of `level` over rows x cols samples, corners(i, j) giving the
// world point and value of sample (i, j) as a CornerSample. Fewer than two
// rows or columns give none. The list belongs to the caller
// (PolylineList::Clear). EOutOfMemory, EOverflow; nothing is left behind
// after a throw.
template <class Corners>
KVS::DynArray<Polyline> TraceLevelLines(const Corners& corners, int32_t rows, int32_t cols, float level)
{
    KVS::DynArray<Polyline> result{};
    if (rows < 2 || cols < 2)
        return result;
    KVS::ScopeGuard clearResult([&] { PolylineList::Clear(result); });
    {
        LevelLineDetail::LevelLineWalk<Corners> walk(corners, rows, cols, level);
        walk.Run(result);
    }
    clearResult.Dismiss();
    return result;
}
