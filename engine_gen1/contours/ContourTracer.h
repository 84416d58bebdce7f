// The state and the shared crossing steps of the marching-squares tracers:
// a visit byte per grid cell, the cell being walked and the one before it,
// and the deque that the line grows in.
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine_gen1/contours/PointDeque.h"

// The visits table is the spline core's byte table, one byte per cell, zero
// at the start. Bits 1 and 2 mark the two segments a level line may have in
// a cell; a cell crossed once gets both (3).
constexpr uint8_t kVisitBoth = 3;

// The world position of a cell corner and the field's value there.
struct CornerSample {
    float x;
    float y;
    float value;
};

// The level's crossing on the edge a-b, whose corners lie on both sides of
// it: the same point whichever corner comes first.
inline Point2F LevelCrossing(const CornerSample& a, const CornerSample& b, float level) noexcept
{
    const float r = 1.0f / (b.value - a.value);
    return Point2F{((level - a.value) * b.x + (b.value - level) * a.x) * r,
                   ((level - a.value) * b.y + (b.value - level) * a.y) * r};
}

struct CellIndex {
    int32_t i;
    int32_t j;
};

struct ContourTracer {
    ByteTable2D& visits;
    CellIndex& current;
    float level;
    PointDeque& out;
    CellIndex& previous;
    // Appending direction only.
    bool* closed = nullptr;
    uint8_t* firstMask = nullptr;

    // One prepending step over an ordinary cell: nothing when the cell is
    // fully visited; else the crossing on a-b goes to the front, the cell is
    // marked and the walk moves on to next.
    void PrependCrossing(const CornerSample& a, const CornerSample& b, CellIndex next);
    // One appending step through a saddle half (mask 1 or 2): when the half
    // was walked already the line is closed and nothing else changes; else
    // the centre and then the crossing on a-b go to the back.
    void AppendSaddleCrossing(const CornerSample& a, const CornerSample& b, Point2F centre, CellIndex next,
                              uint8_t mask);

    // The prepending twin of the saddle step: nothing when the half was
    // walked already; else the centre and then, in front of it, the crossing
    // on a-b go to the front.
    void PrependSaddleCrossing(const CornerSample& a, const CornerSample& b, Point2F centre, CellIndex next,
                               uint8_t mask);

    void MoveTo(CellIndex next) noexcept
    {
        previous = current;
        current = next;
    }
};
