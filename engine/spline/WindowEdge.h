// A point on the edge of a window within rounding is on the edge.
//
// A point a user puts on a window's edge (a node of the last column, the
// corner of the map) reaches a window test through a few roundings: its world
// position was made from a step and a count, and its grid (or fine)
// coordinate is made from the world position again. It can come out a few
// units in the last place beyond the edge, and a plain closed test would drop
// it without a word. Every test of a point against a window goes through
// SnapOntoAxis, so all of them take the same points.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

// The slack of a coordinate computed from inputs of precision Real, relative
// to the coordinate's scale. Double: about 4500 units in the last place, so a
// few chained conversions stay inside it while a point a millionth of the
// window outside stays outside. Float: four units in the last place; the
// seven digits of such inputs leave no room for more.
template <class Real>
constexpr double kEdgeSlack = std::is_same_v<Real, float> ? 4.0 * double(FLT_EPSILON) : 1e-12;

// The slack in coordinate units on axis [lo, hi] for a coordinate formed from
// terms of magnitude up to `scale` (the sum of the absolute terms of its
// map): rounding grows with the largest of the window's own bounds and of
// those terms, which can be far larger than the coordinate when a window lies
// far from the world's origin.
inline double EdgeSlack(double relative, double lo, double hi, double scale) noexcept
{
    return relative * std::max({1.0, std::fabs(lo), std::fabs(hi), std::fabs(scale)});
}

// True when c lies on the closed axis [lo, hi] or misses it by no more than
// slack; c is then moved onto the nearer end, so that the cell and the
// position in it that follow are those of the edge. False for a coordinate
// further out or not a number (c untouched).
inline bool SnapOntoAxis(double& c, double lo, double hi, double slack) noexcept
{
    if (c >= lo && c <= hi)
        return true;
    if (c < lo && c >= lo - slack) {
        c = lo;
        return true;
    }
    if (c > hi && c <= hi + slack) {
        c = hi;
        return true;
    }
    return false;
}
