#include "engine_gen1/meshes/SubFieldLevelLines.h"

#include <cmath>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/contours/ContourTracer.h"

namespace KVG {

namespace {

// The edges of cell (i, j), named by the cell across them, in the order in
// which an appending walk that starts in a cell looks for its way out.
enum Edge : int { kLowerI, kUpperJ, kUpperI, kLowerJ, kNoEdge };

constexpr uint8_t kSegment1 = 1; // the lower-i and lower-j edges, around corner (i, j)
constexpr uint8_t kSegment2 = 2; // the upper-i and upper-j edges, around corner (i + 1, j + 1)

struct Cell {
    CornerSample c00, c01, c10, c11; // corners (i, j), (i, j + 1), (i + 1, j), (i + 1, j + 1)
    uint8_t crossed;                 // bit e: edge e is crossed
    bool saddle;
};

class SampleWalk {
public:
    SampleWalk(const TSRO::SubFieldSamples& samples, float level) : s_(samples), level_(level) {}

    ~SampleWalk()
    {
        ByteTable2DFree(visits_);
        OffsetBufferFree(deque_);
    }

    void Run(KVS::DynArray<Polyline>& result)
    {
        const int32_t rows = s_.values.rowCount - 1, cols = s_.values.colCount - 1;
        visits_ = MakeByteTable2D(rows, cols);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) {
                Cell c;
                if (!Load({i, j}, c))
                    continue;
                // A saddle cell whose other half no walk reached starts a
                // second line: across that half lie cells the scan has not
                // met yet, or none at all on the last row or column.
                while (c.crossed && visits_.At(i, j) != kVisitBoth)
                    TraceLevelLineForward({i, j}, result);
            }
    }

private:
    CornerSample Corner(int32_t i, int32_t j) const noexcept
    {
        const float fi = float(i), fj = float(j);
        return CornerSample{s_.a * (fj * s_.h) + s_.b * (fi * s_.h) + s_.x0,
                            s_.a * (fi * s_.h) - s_.b * (fj * s_.h) + s_.y0, s_.values.rows[i][j]};
    }

    // False off the grid and for a cell with a sample that is not finite.
    bool Load(CellIndex at, Cell& c) const noexcept
    {
        if (at.i < 0 || at.j < 0 || at.i >= visits_.rowCount || at.j >= visits_.colCount)
            return false;
        c.c00 = Corner(at.i, at.j);
        c.c01 = Corner(at.i, at.j + 1);
        c.c10 = Corner(at.i + 1, at.j);
        c.c11 = Corner(at.i + 1, at.j + 1);
        if (!std::isfinite(c.c00.value) || !std::isfinite(c.c01.value) || !std::isfinite(c.c10.value) ||
            !std::isfinite(c.c11.value))
            return false;
        const bool h00 = c.c00.value >= level_, h01 = c.c01.value >= level_, h10 = c.c10.value >= level_,
                   h11 = c.c11.value >= level_;
        c.crossed = uint8_t((h00 != h01) << kLowerI | (h01 != h11) << kUpperJ | (h10 != h11) << kUpperI |
                            (h00 != h10) << kLowerJ);
        c.saddle = h00 == h11 && h01 == h10 && h00 != h01;
        return true;
    }

    static void Corners(const Cell& c, int edge, const CornerSample*& p, const CornerSample*& q) noexcept
    {
        switch (edge) {
        case kLowerI: p = &c.c00, q = &c.c01; break;
        case kUpperJ: p = &c.c01, q = &c.c11; break;
        case kUpperI: p = &c.c10, q = &c.c11; break;
        default: p = &c.c00, q = &c.c10; break;
        }
    }

    static CellIndex Across(CellIndex at, int edge) noexcept
    {
        switch (edge) {
        case kLowerI: return {at.i - 1, at.j};
        case kUpperJ: return {at.i, at.j + 1};
        case kUpperI: return {at.i + 1, at.j};
        default: return {at.i, at.j - 1};
        }
    }

    // The edge through which the walk came in; none in its start cell.
    static int Entry(CellIndex previous, CellIndex current) noexcept
    {
        if (previous.i < current.i)
            return kLowerI;
        if (previous.i > current.i)
            return kUpperI;
        if (previous.j > current.j)
            return kUpperJ;
        if (previous.j < current.j)
            return kLowerJ;
        return kNoEdge;
    }

    // Of an ordinary cell's two crossed edges the one it did not come in by;
    // in the start cell the appending walk takes the first, the prepending
    // walk the second.
    static int OrdinaryExit(const Cell& c, int entry, bool appending) noexcept
    {
        int first = kNoEdge, second = kNoEdge;
        for (int e = kLowerI; e <= kLowerJ; ++e)
            if (c.crossed >> e & 1)
                (first == kNoEdge ? first : second) = e;
        if (entry == kNoEdge)
            return appending ? first : second;
        return entry == first ? second : first;
    }

    // The segment of a saddle cell and its way out.
    static void SaddleExit(int entry, bool appending, uint8_t bits, uint8_t& segment, int& exit) noexcept
    {
        switch (entry) {
        case kLowerJ: segment = kSegment1, exit = kLowerI; return;
        case kLowerI: segment = kSegment1, exit = kLowerJ; return;
        case kUpperI: segment = kSegment2, exit = kUpperJ; return;
        case kUpperJ: segment = kSegment2, exit = kUpperI; return;
        default:
            segment = (bits & kSegment1) ? kSegment2 : kSegment1;
            exit = segment == kSegment1 ? (appending ? kLowerI : kLowerJ) : (appending ? kUpperJ : kUpperI);
        }
    }

    static Point2F Centre(const Cell& c) noexcept
    {
        Point2F p;
        return IntersectLines2D(p, SegmentF{c.c00.x, c.c00.y, c.c11.x, c.c11.y},
                                SegmentF{c.c10.x, c.c10.y, c.c01.x, c.c01.y});
    }

    // The appending pass from a start cell; on to the prepending pass when
    // the line is open.
    void TraceLevelLineForward(CellIndex start, KVS::DynArray<Polyline>& result)
    {
        CellIndex current = start, previous = start;
        bool closed = false;
        uint8_t firstMask = 0;
        ContourTracer tracer{visits_, current, level_, deque_, previous, &closed, &firstMask};
        Cell c;
        while (!closed && Load(current, c)) {
            uint8_t& bits = visits_.At(current.i, current.j);
            const int entry = Entry(previous, current);
            const CornerSample *p, *q;
            if (c.saddle) {
                uint8_t segment;
                int exit;
                SaddleExit(entry, true, bits, segment, exit);
                Corners(c, exit, p, q);
                tracer.AppendSaddleCrossing(*p, *q, Centre(c), Across(current, exit), segment);
            } else if (bits == kVisitBoth) {
                closed = true;
            } else {
                const int exit = OrdinaryExit(c, entry, true);
                Corners(c, exit, p, q);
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
        // Open: the prepending walk gathers the other side of the start
        // cell, whose saddle centre it brings again.
        visits_.At(start.i, start.j) &= uint8_t(~firstMask);
        if (firstMask != kVisitBoth)
            deque_.PopFront();
        TraceLevelLineBackward(start, result);
    }

    void TraceLevelLineBackward(CellIndex start, KVS::DynArray<Polyline>& result)
    {
        CellIndex current = start, previous = start;
        ContourTracer tracer{visits_, current, level_, deque_, previous};
        Cell c;
        while (Load(current, c)) {
            const uint8_t bits = visits_.At(current.i, current.j);
            const int entry = Entry(previous, current);
            const CellIndex before = current;
            const CornerSample *p, *q;
            if (c.saddle) {
                uint8_t segment;
                int exit;
                SaddleExit(entry, false, bits, segment, exit);
                Corners(c, exit, p, q);
                tracer.PrependSaddleCrossing(*p, *q, Centre(c), Across(current, exit), segment);
            } else {
                const int exit = OrdinaryExit(c, entry, false);
                Corners(c, exit, p, q);
                tracer.PrependCrossing(*p, *q, Across(current, exit));
            }
            if (current.i == before.i && current.j == before.j)
                break; // walked already
        }
        Finish(result);
    }

    void Finish(KVS::DynArray<Polyline>& result)
    {
        PolylineList::AppendFromDeque(result, deque_.View());
        deque_.ClearCentred();
    }

    const TSRO::SubFieldSamples& s_;
    float level_;
    ByteTable2D visits_{};
    PointDeque deque_{};
};

} // namespace

KVS::DynArray<Polyline> TraceSubFieldLevelLines(const TSRO::SubFieldSamples& samples, float level)
{
    const RowTable<float>& t = samples.values;
    KVS::DynArray<Polyline> result{};
    if (t.rowCount == 0 || t.colCount == 0)
        return result;
    if (t.rowCount < 0 || t.colCount < 0 || !t.rows)
        throw KVS::ERange();
    for (int32_t i = 0; i < t.rowCount; ++i)
        if (!t.rows[i])
            throw KVS::ERange();
    if (t.rowCount == 1 || t.colCount == 1)
        return result;
    KVS::ScopeGuard clearResult([&] { PolylineList::Clear(result); });
    {
        SampleWalk walk(samples, level);
        walk.Run(result);
    }
    clearResult.Dismiss();
    return result;
}

} // namespace KVG
