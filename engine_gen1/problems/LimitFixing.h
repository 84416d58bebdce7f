// The rules by which upper and lower limits on one coefficient combine: the
// tighter of two limits on the same side wins, and a coefficient whose limits
// leave no room once their margins are taken off is not solved for but fixed
// between them. The limit loops of the first-generation problems share them.
//
// Margins are distances: callers pass them as absolute values.
#pragma once

namespace TSRO {

// Of two upper limits the tighter, the smaller one. A NaN limit is no limit:
// it never replaces a number, and a number replaces it.
double MergeUpperLimit(double current, double incoming) noexcept;
// Of two lower limits the tighter, the larger one; NaN as above.
double MergeLowerLimit(double current, double incoming) noexcept;

// True when the lower limit raised by its margin reaches the upper limit
// lowered by its margin (lower + lowerMargin >= upper - upperMargin); false
// when either limit is NaN.
bool LimitsLeaveNoRoom(double upper, double lower, double upperMargin, double lowerMargin) noexcept;

// The value of a coefficient whose limits leave no room: the point that
// divides [lower, upper] in the ratio of the margins, upper - (upper - lower)
// x upperMargin / (upperMargin + lowerMargin); the midpoint when the margins
// are both 0 or the limits cross (lower >= upper).
double FixedLimitValue(double upper, double lower, double upperMargin, double lowerMargin) noexcept;

} // namespace TSRO
