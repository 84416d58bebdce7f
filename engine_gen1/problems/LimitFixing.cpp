/*
 * Combines the limits on one coefficient and gives the value to fix it at when they leave no room.
 */
#include "engine_gen1/problems/LimitFixing.h"

#include <cmath>

namespace TSRO {

double MergeUpperLimit(double current, double incoming) noexcept
{
    return std::fmin(current, incoming);
}

double MergeLowerLimit(double current, double incoming) noexcept
{
    return std::fmax(current, incoming);
}

bool LimitsLeaveNoRoom(double upper, double lower, double upperMargin, double lowerMargin) noexcept
{
    return lower + lowerMargin >= upper - upperMargin;
}

double FixedLimitValue(double upper, double lower, double upperMargin, double lowerMargin) noexcept
{
    const double margins = upperMargin + lowerMargin;
    if (margins == 0.0 || lower >= upper)
        return (upper + lower) * 0.5;
    // Upper 10, lower 8, margins 3 and 1 give 10 - 2 * 3 / 4 = 8.5.
    return upper - (upper - lower) * upperMargin / margins;
}

} // namespace TSRO
