/*
 * Exercises the point deque through its counters as well as its points, then the line intersection
 * and the tracer steps that feed the deque. Several cases build a block by hand and set points,
 * count, frontFree and backFree to reach one exact layout. The deque has no destructor, so each
 * case that allocates ends with OffsetBufferFree, and the fixture does this in TearDown. The
 * tracer cases chain their calls: each step starts from the cells and visit marks left by the one
 * before.
 */
#include <gtest/gtest.h>

#include <climits>

#include "base/Exceptions.h"
#include "engine_gen1/contours/ContourTracer.h"
#include "engine_gen1/contours/PointDeque.h"

namespace {

// The size of the whole block; a push that only moves points inside it must leave this sum alone.
int32_t Slots(const PointDeque& d) { return d.count + d.frontFree + d.backFree; }

// Test points have the form {x, -x}, so the x values alone check both coordinates and the order. A
// wrong count returns before the loop can read past the points.
void ExpectPoints(const PointDeque& d, std::initializer_list<float> xs)
{
    ASSERT_EQ(d.count, int32_t(xs.size()));
    int32_t k = 0;
    for (float x : xs) {
        EXPECT_EQ(d.points[k].x, x) << "point " << k;
        EXPECT_EQ(d.points[k].y, -x) << "point " << k;
        ++k;
    }
}

TEST(PointDeque, FirstPushAtEitherEndAllocatesTwoSlots)
{
    for (bool front : {false, true}) {
        PointDeque d;
        EXPECT_EQ(front ? d.PushFront(7, -7) : d.PushBack(7, -7), 0);
        EXPECT_EQ(Slots(d), 2);
        EXPECT_EQ(d.frontFree, 0);
        EXPECT_EQ(d.backFree, 1);
        ExpectPoints(d, {7});
        OffsetBufferFree(d);
    }
}

TEST(PointDeque, FrontGrowthMovesIntoBackRoomThenReallocatesCentred)
{
    PointDeque d;
    d.PushFront(3, -3);
    d.PushFront(2, -2); // g = 1, g' = 0: the point moves one slot up
    EXPECT_EQ(Slots(d), 2);
    EXPECT_EQ(d.frontFree, 0);
    EXPECT_EQ(d.backFree, 0);
    // Both slots are taken, so this push reallocates: five slots less three points leave one free
    // on each side.
    d.PushFront(1, -1);
    EXPECT_EQ(Slots(d), 5);
    EXPECT_EQ(d.frontFree, 1);
    EXPECT_EQ(d.backFree, 1);
    ExpectPoints(d, {1, 2, 3});
    EXPECT_EQ(d.PushBack(4, -4), 3);
    d.PushFront(0, -0.0f);
    ExpectPoints(d, {0, 1, 2, 3, 4});
    EXPECT_EQ(Slots(d), 5);
    OffsetBufferFree(d);
}

TEST(PointDeque, BackGrowthKeepsAQuarterOfTheFrontRoom)
{
    PointDeque d;
    // Seven slots with the two points at the far end, so there is no room at the back. The push
    // must slide them down instead of reallocating: 5 / 4 = 1 slot stays in front, three points
    // follow, and 7 - 1 - 3 = 3 slots are free behind.
    auto* block = static_cast<Point2F*>(KVS::MemAllocArray(7, sizeof(Point2F)));
    block[5] = {10, -10};
    block[6] = {11, -11};
    d.points = block + 5;
    d.count = 2;
    d.frontFree = 5;
    EXPECT_EQ(d.PushBack(12, -12), 2);
    EXPECT_EQ(d.frontFree, 1);
    EXPECT_EQ(d.backFree, 3);
    EXPECT_EQ(d.points, block + 1);
    ExpectPoints(d, {10, 11, 12});
    OffsetBufferFree(d);
}

TEST(PointDeque, ClearCentredPopAndFailures)
{
    PointDeque d;
    auto* block = static_cast<Point2F*>(KVS::MemAllocArray(5, sizeof(Point2F)));
    d.points = block + 1;
    d.count = 2;
    d.frontFree = 1;
    d.backFree = 2;
    // Popping only moves the start: the slot passes to frontFree and the block stays where it is.
    d.PopFront();
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.frontFree, 2);
    EXPECT_EQ(d.points, block + 2);
    d.PopFront();
    EXPECT_THROW(d.PopFront(), KVS::ERange);
    d.count = 2, d.frontFree = 1, d.backFree = 2, d.points = block + 1;
    // Five slots split into 5 / 2 = 2 in front and 3 behind, so the start moves to block + 2.
    d.ClearCentred();
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.frontFree, 2);
    EXPECT_EQ(d.backFree, 3);
    EXPECT_EQ(d.points, block + 2);
    OffsetBufferFree(d);

    // A failed reallocation leaves the deque as it was.
    PointDeque full;
    full.PushBack(1, -1);
    full.PushBack(2, -2);
    // Copies the pointer and counters, not the points; the block is still freed once, through
    // full.
    const PointDeque before = full;
    KVS::TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(full.PushFront(0, 0), KVS::EOutOfMemory);
    EXPECT_EQ(full.points, before.points);
    EXPECT_EQ(full.count, 2);
    EXPECT_EQ(full.frontFree, 0);
    EXPECT_EQ(full.backFree, 0);
    ExpectPoints(full, {1, 2});
    OffsetBufferFree(full);

    // There is no block behind this count, so the overflow check has to come before any access to
    // points.
    PointDeque huge{nullptr, INT_MAX, 0, 0};
    EXPECT_THROW(huge.PushBack(0, 0), KVS::EOverflow);
    EXPECT_THROW(huge.PushFront(0, 0), KVS::EOverflow);
}

TEST(IntersectLines2D, CrossesTheDiagonalsOfAQuadrilateral)
{
    Point2F p{};
    // The diagonals of (0,0) (4,0) (4,2) (0,2) meet in the middle; a skewed
    // quadrilateral checks both coordinates against a hand solution.
    EXPECT_EQ(&IntersectLines2D(p, {0, 0, 4, 2}, {0, 2, 4, 0}), &p);
    EXPECT_FLOAT_EQ(p.x, 2);
    EXPECT_FLOAT_EQ(p.y, 1);
    IntersectLines2D(p, {0, 0, 3, 3}, {0, 2, 2, 0});
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 1);
    // A vertical line has no slope, which the determinant form does not need.
    IntersectLines2D(p, {1, 0, 1, 5}, {0, 4, 4, 0}); // x = 1 meets x + y = 4
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 3);
}

// The tracer works on these members directly, so the tests read its results from them.
struct TracerFixture : ::testing::Test {
    void SetUp() override { visits.Resize(2, 3); }
    void TearDown() override
    {
        OffsetBufferFree(deque);
    }
    ContourTracer Tracer() { return ContourTracer{visits, current, 0.5f, deque, previous, &closed, &firstMask}; }

    ByteTable2D visits{};
    PointDeque deque;
    CellIndex current{1, 1}, previous{1, 0};
    bool closed = false;
    uint8_t firstMask = 0;
    CornerSample low{0, 0, 0.0f}, high{4, 8, 2.0f};
};

TEST_F(TracerFixture, CrossingDoesNotDependOnCornerOrder)
{
    // Level 0.5 is a quarter of the way from 0 to 2, so the crossing lies a quarter of the way
    // from (0, 0) to (4, 8). The swapped call must match exactly, not just nearly.
    const Point2F p = LevelCrossing(low, high, 0.5f), q = LevelCrossing(high, low, 0.5f);
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 2);
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
}

TEST_F(TracerFixture, PrependMarksTheCellAndSkipsAVisitedOne)
{
    ContourTracer t = Tracer();
    deque.PushBack(9, 9);
    t.PrependCrossing(low, high, {1, 2});
    ASSERT_EQ(deque.count, 2);
    EXPECT_FLOAT_EQ(deque.points[0].x, 1);
    EXPECT_EQ(visits.rows[1][1], kVisitBoth);
    EXPECT_EQ(previous.j, 1);
    EXPECT_EQ(current.j, 2);
    // Cell {1, 2} is the current one now; with its mark set, the call adds no point and moves
    // neither current nor previous.
    visits.rows[1][2] = kVisitBoth;
    t.PrependCrossing(low, high, {0, 2});
    EXPECT_EQ(deque.count, 2);
    EXPECT_EQ(current.i, 1);
    EXPECT_EQ(previous.j, 1);
}

TEST_F(TracerFixture, SaddleStepsAddCentreAndCrossingPerHalf)
{
    ContourTracer t = Tracer();
    t.AppendSaddleCrossing(low, high, {5, 6}, {0, 1}, 2);
    ASSERT_EQ(deque.count, 2);
    EXPECT_EQ(deque.points[0].x, 5);
    EXPECT_FLOAT_EQ(deque.points[1].y, 2);
    EXPECT_EQ(visits.rows[1][1], 2);
    EXPECT_EQ(firstMask, 2);
    EXPECT_FALSE(closed);
    // Half 1 of the next cell was walked: only the closed flag changes.
    visits.rows[0][1] = 1;
    t.AppendSaddleCrossing(low, high, {5, 6}, {0, 0}, 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(deque.count, 2);
    EXPECT_EQ(visits.rows[0][1], 1);
    EXPECT_EQ(current.i, 0);
    EXPECT_EQ(current.j, 1);
    EXPECT_EQ(previous.i, 1);
    // The prepending twin puts the crossing in front of the centre.
    t.PrependSaddleCrossing(low, high, {7, 8}, {0, 2}, 2);
    ASSERT_EQ(deque.count, 4);
    EXPECT_FLOAT_EQ(deque.points[0].x, 1);
    EXPECT_EQ(deque.points[1].x, 7);
    // Half 1 was marked above and half 2 joins it: 1 | 2 = 3.
    EXPECT_EQ(visits.rows[0][1], 3);
    EXPECT_EQ(current.j, 2);
    EXPECT_EQ(firstMask, 2);
}

} // namespace
