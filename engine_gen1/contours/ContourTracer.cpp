/*
 * Single steps of a level-line walk: each tests the visit bits of the current cell, adds points to
 * one end of the deque, marks the bits and moves on.
 */
#include "engine_gen1/contours/ContourTracer.h"

#include <cstring>


void ContourTracer::PrependCrossing(const CornerSample& a, const CornerSample& b, CellIndex next)
{
    uint8_t& bits = visits.rows[current.i][current.j];
    // Leaving current unchanged is how the caller learns that the walk has ended.
    if ((bits & kVisitBoth) == kVisitBoth)
        return;
    out.PushFrontPacked(LevelCrossing(a, b, level));
    bits |= kVisitBoth;
    MoveTo(next);
}

void ContourTracer::AppendSaddleCrossing(const CornerSample& a, const CornerSample& b, Point2F centre,
                                         CellIndex next, uint8_t mask)
{
    uint8_t& bits = visits.rows[current.i][current.j];
    if ((bits & mask) == mask) {
        *closed = true;
        return;
    }
    out.PushBackPacked(centre);
    const Point2F crossing = LevelCrossing(a, b, level);
    out.PushBack(crossing.x, crossing.y);
    bits |= mask;
    // Kept from the first step only, so that the start cell can be unmarked for the backward walk.
    if (*firstMask == 0)
        *firstMask = mask;
    MoveTo(next);
}

void ContourTracer::PrependSaddleCrossing(const CornerSample& a, const CornerSample& b, Point2F centre,
                                          CellIndex next, uint8_t mask)
{
    uint8_t& bits = visits.rows[current.i][current.j];
    if ((bits & mask) == mask)
        return;
    // Pushed before the crossing, which thus ends up in front of it.
    out.PushFrontPacked(centre);
    out.PushFrontPacked(LevelCrossing(a, b, level));
    bits |= mask;
    MoveTo(next);
}
