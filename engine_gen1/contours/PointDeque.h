// A double-ended buffer of traced points. A level line grows at both ends
// while it is walked; the deque keeps free slots on both sides of its points
// and moves them only when one side runs out, so a line that grows at either
// end takes a point in amortised constant time.
#pragma once

#include <cstdint>

#include "engine_gen1/contours/ContourContainers.h"

struct PointDeque {
    Point2F* points = nullptr; // first used point; the block starts frontFree slots before it
    int32_t count = 0;
    int32_t frontFree = 0;
    int32_t backFree = 0;

    // Index of the new point. EOverflow at INT_MAX points, EOutOfMemory with
    // the deque unchanged.
    int32_t PushBack(float x, float y);
    int32_t PushBackPacked(Point2F p) { return PushBack(p.x, p.y); }
    // 0. The same failures.
    int32_t PushFront(float x, float y);
    int32_t PushFrontPacked(Point2F p) { return PushFront(p.x, p.y); }
    // ERange when empty.
    void PopFront();
    // Empties the deque and keeps its block, the free slots split evenly, so
    // the next line starts in the middle.
    void ClearCentred() noexcept;

    PointView View() const noexcept { return PointView{points, count}; }
};

// Frees the block of the deque (nothing when none was ever allocated).
void OffsetBufferFree(PointDeque& deque) noexcept;

// The two infinite lines through {x1, y1, x2, y2} segments, crossed in single
// precision (Cramer's rule). No parallel guard: the callers cross the two
// diagonals of a grid cell, which always meet.
struct SegmentF {
    float x1, y1, x2, y2;
};
Point2F& IntersectLines2D(Point2F& out, const SegmentF& first, const SegmentF& second) noexcept;
