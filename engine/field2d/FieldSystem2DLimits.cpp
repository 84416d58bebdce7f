// The value limits' preparation and final clamp, members of the flat system:
// they read and rewrite its band, its flags and its point bounds, while the
// active-set iteration between them lives with the solver.
#include "engine/field2d/FieldSystem2D.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "engine/field2d/RowAdders.h"
#include "engine/solver/ValueLimits.h"

namespace {

// Every coefficient of the bound's cell has the limit; one outside the band
// window has no flags and so none.
bool AllFlagged(const FieldSystem2D& s, CellPair cell, uint8_t bit)
{
    const int k = s.band.order;
    for (int r = 0; r < k; ++r) {
        for (int c = 0; c < k; ++c) {
            const CellPair p{cell.row + r, cell.col + c};
            if (!s.band.Inside(p) || !(s.LimitFlagsAt(p) & bit))
                return false;
        }
    }
    return true;
}

int32_t AddEqualityRow(FieldSystem2D& system, int32_t g, const PointBound& bound, double value)
{
    // The rows hold the point exactly: no entry in the group's block. A
    // positive diagonal there would turn the equality into a reversed
    // penalty that pushes the point away from the value.
    return AddPointRowOfSystem(system, g, bound.cell, bound.products, 0.0, value);
}

} // namespace

// ---------------------------------------------------------------------------
// Before and after the iteration

void FieldSystem2D::PrepareLimits()
{
    const bool upper = HasUpperLimits(), lower = HasLowerLimits();
    if (!upper && !lower && pointBounds.count == 0)
        return;
    const int32_t k = band.order;
    const CellPair L = band.windowLow, H = band.windowHigh;
    const bool flagged = (upper || lower) && limitFlags.rows;

    const auto key = [](const PointBound& b) {
        return std::make_tuple(b.cell.row, b.cell.col);
    };
    MergeCoincidentBounds(
        pointBounds.items, pointBounds.count,
        [&](const PointBound& a, const PointBound& b) {
            if (key(a) != key(b))
                return key(a) < key(b);
            return std::lexicographical_compare(a.products, a.products + k * k, b.products, b.products + k * k);
        },
        [&](const PointBound& a, const PointBound& b) {
            return key(a) == key(b) && std::equal(a.products, a.products + k * k, b.products);
        },
        [](PointBound& keep, PointBound& other) {
            keep.lowerBound = std::max(keep.lowerBound, other.lowerBound);
            keep.upperBound = std::min(keep.upperBound, other.upperBound);
            keep.boundFlags |= other.boundFlags;
            other.boundFlags = 0;
        });

    // Coefficients whose enforced limits meet or cross are fixed between them.
    if (upper && lower && flagged) {
        for (int32_t i = L.row; i < H.row; ++i) {
            for (int32_t j = L.col; j < H.col; ++j) {
                const CellPair p{i, j};
                if ((LimitFlagsAt(p) & (kLimitLower | kLimitUpper)) != (kLimitLower | kLimitUpper))
                    continue;
                const double lo = lowerLimits->rows[i - L.row][j - L.col];
                const double up = upperLimits->rows[i - L.row][j - L.col];
                if (!(lo + lowerMargin >= up - upperMargin))
                    continue;
                const double margins = upperMargin + lowerMargin;
                const double value = margins != 0.0 && lo < up ? (lo * upperMargin + up * lowerMargin) / margins
                                                                : (lo + up) * 0.5;
                if (!pinnedMask.rows)
                    pinnedMask.Resize(band.WindowRows(), band.WindowCols());
                pinnedMask.rows[i - L.row][j - L.col] = 1;
                band.RhsAt(p) = value;
            }
        }
    }

    // A point's value is the products-weighted sum of its coefficients, the
    // products being non-negative, so the coefficient limits bound it by
    // the same weighted sum of their own limits.
    if (flagged) {
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        for (int32_t n = 0; n < pointBounds.count; ++n) {
            PointBound& b = pointBounds.items[n];
            if (!(b.boundFlags & (kLimitLower | kLimitUpper)))
                continue;
            double u = none, l = none;
            if (AllFlagged(*this, b.cell, kLimitUpper)) {
                u = 0.0;
                for (int r = 0; r < k; ++r)
                    for (int c = 0; c < k; ++c)
                        u += b.products[k * r + c] * EnforcedUpper(CellPair{b.cell.row + r, b.cell.col + c});
            }
            if (AllFlagged(*this, b.cell, kLimitLower)) {
                l = 0.0;
                for (int r = 0; r < k; ++r)
                    for (int c = 0; c < k; ++c)
                        l += b.products[k * r + c] * EnforcedLower(CellPair{b.cell.row + r, b.cell.col + c});
            }
            const PointBoundSides sides = TightenPointBound(b.lowerBound, b.upperBound, b.boundFlags, l, u);
            b.lowerBound = sides.lower;
            b.upperBound = sides.upper;
            b.boundFlags = sides.flags;
        }
    }

    if (pinnedMask.rows && flagged) {
        for (int32_t i = 0; i < pinnedMask.rowCount; ++i)
            for (int32_t j = 0; j < pinnedMask.colCount; ++j)
                if (pinnedMask.rows[i][j])
                    limitFlags.rows[i][j] &= kLimitLower | kLimitUpper;
    }

    int32_t group = -1;
    for (int32_t n = 0; n < pointBounds.count; ++n) {
        PointBound& b = pointBounds.items[n];
        if (pinnedMask.rows) {
            bool allFixed = true;
            for (int r = 0; r < k && allFixed; ++r) {
                for (int c = 0; c < k && allFixed; ++c) {
                    const CellPair p{b.cell.row + r, b.cell.col + c};
                    allFixed = !band.Inside(p) || IsMaskedCell(p);
                }
            }
            if (allFixed) {
                b.boundFlags &= kLimitLower | kLimitUpper;
                continue;
            }
        }
        if ((b.boundFlags & (kLimitLower | kLimitUpper)) == (kLimitLower | kLimitUpper) &&
            b.upperBound <= b.lowerBound) {
            RefuseCrossedPointBounds(b.lowerBound, b.upperBound, tolerance, b.cell, 0);
            if (group < 0)
                group = AddConstraintGroup();
            b.boundFlags &= kLimitLower | kLimitUpper;
            AddEqualityRow(*this, group, b, (b.lowerBound + b.upperBound) * 0.5);
        }
    }
}

void FieldSystem2D::ApplyLimits() noexcept
{
    if (!limitFlags.rows || limitFlags.rowCount <= 0 || limitFlags.colCount <= 0 || !clampAtEnd)
        return;
    const bool upper = HasUpperLimits(), lower = HasLowerLimits();
    const CellPair L = band.windowLow, H = band.windowHigh;
    for (int32_t i = L.row; i < H.row; ++i) {
        for (int32_t j = L.col; j < H.col; ++j) {
            const CellPair p{i, j};
            const uint8_t flags = LimitFlagsAt(p);
            double& x = band.RhsAt(p);
            if (upper && (flags & kLimitUpper)) {
                const double u = EnforcedUpper(p);
                if (!(x <= u))
                    x = u;
            }
            if (lower && (flags & kLimitLower)) {
                const double l = EnforcedLower(p);
                if (l > x)
                    x = l;
            }
        }
    }
}
