/*
 * Grows a run of points at both ends of one block, laid out as frontFree empty slots, count points
 * and backFree empty slots. A push takes a slot on its own side, else slides the points to borrow
 * room from the other side, and reallocates only when both sides are full.
 */
#include "engine_gen1/contours/PointDeque.h"

#include <climits>
#include <cstring>

namespace {

// A fresh block of m slots holding the n old points and the new one, centred
// (the odd spare slot goes to the back). newFirst: the new point comes first.
void Reallocate(PointDeque& d, Point2F p, bool newFirst)
{
    const int32_t n = d.count;
    const int32_t m = KVS::GrowCapacity(n, n + 1);
    Point2F* block = static_cast<Point2F*>(KVS::MemAllocArray(static_cast<size_t>(m), sizeof(Point2F)));
    // With n = 4 and m = 10, five slots are spare: two go in front and three behind.
    const int32_t s = (m - n - 1) / 2;
    Point2F* first = block + s;
    if (newFirst) {
        first[0] = p;
        if (n > 0)
            std::memcpy(first + 1, d.points, static_cast<size_t>(n) * sizeof(Point2F));
    } else {
        if (n > 0)
            std::memcpy(first, d.points, static_cast<size_t>(n) * sizeof(Point2F));
        first[n] = p;
    }
    // Freed only after the copy, and before points and frontFree change, since they locate the old
    // block.
    OffsetBufferFree(d);
    d.points = first;
    d.frontFree = s;
    d.backFree = m - n - 1 - s;
}

} // namespace

int32_t PointDeque::PushBack(float x, float y)
{
    if (count == INT_MAX)
        throw KVS::EOverflow();
    const int32_t n = count;
    if (backFree > 0) {
        points[n] = Point2F{x, y};
        --backFree;
    } else if (frontFree > 0) {
        // Keep a quarter of the front room, pass the rest to the back.
        const int32_t f = frontFree;
        // With f = 9, kept is 2: the points slide down by 7, the new one takes a slot and 6 remain
        // behind.
        const int32_t kept = (f - 1) / 4;
        Point2F* moved = points - (f - kept);
        std::memmove(moved, points, static_cast<size_t>(n) * sizeof(Point2F));
        points = moved;
        points[n] = Point2F{x, y};
        frontFree = kept;
        backFree = f - kept - 1;
    } else {
        Reallocate(*this, Point2F{x, y}, false);
    }
    ++count;
    return n;
}

int32_t PointDeque::PushFront(float x, float y)
{
    if (count == INT_MAX)
        throw KVS::EOverflow();
    const int32_t n = count;
    if (frontFree > 0) {
        --points;
        points[0] = Point2F{x, y};
        --frontFree;
    } else if (backFree > 0) {
        const int32_t g = backFree;
        const int32_t kept = (g - 1) / 4;
        Point2F* moved = points + (g - kept);
        // The ranges may overlap, hence memmove; it must run before the new point is written.
        std::memmove(moved, points, static_cast<size_t>(n) * sizeof(Point2F));
        points = moved - 1;
        points[0] = Point2F{x, y};
        frontFree = g - kept - 1;
        backFree = kept;
    } else {
        Reallocate(*this, Point2F{x, y}, true);
    }
    ++count;
    return 0;
}

void PointDeque::PopFront()
{
    if (count <= 0)
        throw KVS::ERange();
    ++points;
    ++frontFree;
    --count;
}

void PointDeque::ClearCentred() noexcept
{
    const int32_t total = count + frontFree + backFree;
    // Found from the old frontFree, before that is reset. The block is kept for the next line,
    // with 9 slots split into 4 and 5.
    Point2F* block = points ? points - frontFree : nullptr;
    count = 0;
    frontFree = total / 2;
    backFree = total - total / 2;
    points = block ? block + total / 2 : nullptr;
}

void OffsetBufferFree(PointDeque& deque) noexcept
{
    // The allocation starts frontFree slots before points. The fields keep their old values, so
    // the caller must reset or drop the deque.
    if (deque.points)
        KVS::MemFree(deque.points - deque.frontFree);
}

Point2F& IntersectLines2D(Point2F& out, const SegmentF& a, const SegmentF& b) noexcept
{
    const float dx1 = a.x2 - a.x1, dy1 = a.y2 - a.y1;
    const float dx2 = b.x2 - b.x1, dy2 = b.y2 - b.y1;
    const float c1 = dx1 * a.y1 - dy1 * a.x1;
    const float c2 = dx2 * b.y1 - dy2 * b.x1;
    // Cramer's rule on the two unbounded lines, which must not be parallel. The diagonals
    // (0,0)-(1,1) and (0,1)-(1,0) give c1 = 0, c2 = 1, r = -1/2 and the point (0.5, 0.5).
    const float r = 1.0f / (dy2 * dx1 - dx2 * dy1);
    out.x = (c1 * dx2 - c2 * dx1) * r;
    out.y = (c1 * dy2 - c2 * dy1) * r;
    return out;
}
