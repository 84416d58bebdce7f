// How limits on one coefficient combine and where a coefficient is fixed
// when they leave no room.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_gen1/problems/LimitFixing.h"

using namespace TSRO;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LimitFixing, TheTighterLimitOfEachSideWins)
{
    // Two lower limits bound a coefficient by the larger: it must stay above
    // both. Keeping the smaller would let it sink below one of them.
    EXPECT_EQ(MergeLowerLimit(2.0, 3.5), 3.5);
    EXPECT_EQ(MergeLowerLimit(3.5, 2.0), 3.5);
    EXPECT_EQ(MergeLowerLimit(-1.0, -4.0), -1.0);
    EXPECT_EQ(MergeUpperLimit(2.0, 3.5), 2.0);
    EXPECT_EQ(MergeUpperLimit(3.5, 2.0), 2.0);
    EXPECT_EQ(MergeUpperLimit(-1.0, -4.0), -4.0);
    // A NaN limit is no limit, whichever side it comes from.
    EXPECT_EQ(MergeLowerLimit(kNaN, 1.25), 1.25);
    EXPECT_EQ(MergeLowerLimit(1.25, kNaN), 1.25);
    EXPECT_EQ(MergeUpperLimit(kNaN, 1.25), 1.25);
    EXPECT_EQ(MergeUpperLimit(1.25, kNaN), 1.25);
}

TEST(LimitFixing, RoomBetweenLimitsWithTheirMargins)
{
    struct Case {
        double upper, lower, upperMargin, lowerMargin;
        bool noRoom;
    };
    const Case cases[] = {
        {1.0, 2.0, 0.0, 0.0, true},   // crossed
        {2.0, 2.0, 0.0, 0.0, true},   // touching
        {2.0, 1.0, 0.0, 0.0, false},  // open
        {2.0, 1.0, 0.5, 0.5, true},   // the margins close the gap exactly
        {2.0, 1.0, 0.5, 0.25, false}, // not quite
        {2.0, 1.0, 0.75, 0.0, false},
        {2.0, 1.0, 0.0, 1.25, true},
        {kNaN, 1.0, 0.0, 0.0, false},
        {2.0, kNaN, 0.0, 0.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LimitsLeaveNoRoom(c.upper, c.lower, c.upperMargin, c.lowerMargin), c.noRoom)
            << c.upper << " " << c.lower << " " << c.upperMargin << " " << c.lowerMargin;
}

TEST(LimitFixing, FixedValueDividesTheLimitsByTheMargins)
{
    struct Case {
        double upper, lower, upperMargin, lowerMargin, value;
    };
    const Case cases[] = {
        {1.0, 2.0, 0.0, 0.0, 1.5},   // crossed, no margins: the midpoint
        {1.0, 2.0, 0.25, 0.75, 1.5}, // crossed: the midpoint whatever the margins
        {3.0, 3.0, 0.5, 0.5, 3.0},
        {2.0, 1.0, 0.0, 0.0, 1.5},   // no margins: the midpoint
        {2.0, 1.0, 0.75, 0.25, 1.25}, // U - (U - L) g / (g + f)
        {2.0, 1.0, 0.25, 0.75, 1.75},
        {2.0, 1.0, 1.0, 0.0, 1.0},   // only an upper margin: down at the lower limit
        {2.0, 1.0, 0.0, 1.0, 2.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FixedLimitValue(c.upper, c.lower, c.upperMargin, c.lowerMargin), c.value)
            << c.upper << " " << c.lower << " " << c.upperMargin << " " << c.lowerMargin;
}

} // namespace
