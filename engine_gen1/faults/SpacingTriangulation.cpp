#include "engine_gen1/faults/SpacingTriangulation.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "geometry/PlanarPredicates.h"
#include "geometry/ConvexPieces.h"

namespace KVG {

int32_t TriangleArray::EraseRange(KVS::DynArray<IntTriangle2>& triangles, int32_t index, int32_t n)
{
    if (index < 0 || n < 0 || n > triangles.count - index)
        throw KVS::ERange();
    std::memmove(static_cast<void*>(triangles.items + index), static_cast<const void*>(triangles.items + index + n),
                 size_t(triangles.count - index - n) * sizeof(IntTriangle2));
    triangles.count -= n;
    return index;
}

namespace {

template <class T>
void EraseOne(KVS::DynArray<T>& a, int32_t i)
{
    if (i < 0 || i >= a.count)
        throw KVS::ERange();
    std::memmove(static_cast<void*>(a.items + i), static_cast<const void*>(a.items + i + 1),
                 size_t(a.count - i - 1) * sizeof(T));
    --a.count;
}

// The edge of a removed triangle cancels its reverse, which, when present,
// came from the neighbour removed just before and so lies near the end.
void ToggleEdge(KVS::DynArray<SpacingEdge>& edges, IntPoint2 from, IntPoint2 to)
{
    for (int32_t i = edges.count - 1; i >= 0; --i) {
        if (edges.items[i].from == to && edges.items[i].to == from) {
            EraseOne(edges, i);
            return;
        }
    }
    KVS::Append(edges, SpacingEdge{from, to});
}

// (Q - P) × (N - P) in 64 bits, differences and the final subtraction checked.
bool Collinear(IntPoint2 p, IntPoint2 q, IntPoint2 n)
{
    const int64_t a = KVS::MulInt32Wide(FineDiff32(q.x, p.x), FineDiff32(n.y, p.y));
    const int64_t b = KVS::MulInt32Wide(FineDiff32(q.y, p.y), FineDiff32(n.x, p.x));
    int64_t cross;
    if (KVS::SubInt64Checked(&cross, a, b))
        ThrowFineOverflow();
    return cross == 0;
}

} // namespace

bool SpacingInCircleOrOn(const IntTriangle2& t, IntPoint2 q)
{
    // The orientation exactly: a degenerate triangle accepts every point, as
    // its circle power is zero everywhere.
    const __int128 orient = __int128(int64_t(t.B.x) - t.A.x) * (int64_t(t.C.y) - t.A.y) -
                            __int128(int64_t(t.B.y) - t.A.y) * (int64_t(t.C.x) - t.A.x);
    if (orient == 0)
        return true;
    // Differences of int32 coordinates are exact in double; the bound is the
    // classic one of the rounded in-circle determinant, (10 + 96ε)ε times its
    // permanent.
    const double adx = double(t.A.x) - q.x, ady = double(t.A.y) - q.y;
    const double bdx = double(t.B.x) - q.x, bdy = double(t.B.y) - q.y;
    const double cdx = double(t.C.x) - q.x, cdy = double(t.C.y) - q.y;
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    constexpr double eps = 0x1p-53;
    const double bound = (10.0 + 96.0 * eps) * eps * permanent;
    if (det > bound || -det > bound) {
        // det > 0: q inside the circle of a counter-clockwise triangle.
        return (det > 0) == (orient > 0);
    }
    return InCircumcircleVariantA(t, q);
}

void SpacingTriangulation::Free() noexcept
{
    KVS::DynArrayClear(triangles_);
    KVS::DynArrayClear(groups_);
}

IntPoint2 SpacingTriangulation::Corner(int32_t k) const noexcept
{
    switch (k) {
    case 0:
        return IntPoint2{xMin_, yMin_};
    case 1:
        return IntPoint2{xMin_, yMax_};
    case 2:
        return IntPoint2{xMax_, yMax_};
    default:
        return IntPoint2{xMax_, yMin_};
    }
}

void SpacingTriangulation::Start()
{
    std::memset(marks_, 0, sizeof marks_);
    KVS::ScopeGuard undo([&] { Free(); });
    KVS::Append(triangles_, IntTriangle2{{xMin_, yMin_}, {xMin_, yMax_}, {xMax_, yMin_}});
    KVS::Append(triangles_, IntTriangle2{{xMax_, yMax_}, {xMax_, yMin_}, {xMin_, yMax_}});
    KVS::Append(groups_, KVS::IntPair{0, 2});
    undo.Dismiss();
}

void SpacingTriangulation::Init(const IntBox3& box, const TsroGridMetric& metric)
{
    Free();
    KVS::DynArrayClear(edges_);
    xMin_ = box.minX;
    yMin_ = box.minY;
    xMax_ = box.maxX;
    yMax_ = box.maxY;
    toWorldScale_ = metric.toWorldScale;
    toWorldTurn_ = metric.toWorldTurn;
    originX_ = metric.originX;
    originY_ = metric.originY;
    toWorldScaleZ_ = metric.toWorldScaleZ;
    originZ_ = metric.originZ;
    Start();
}

void SpacingTriangulation::Insert(IntPoint2 n)
{
    if (n.x < xMin_ || n.y < yMin_ || n.x > xMax_ || n.y > yMax_)
        return;
    for (int32_t k = 0; k < 4; ++k) {
        if (n == Corner(k)) {
            marks_[k] = 1;
            return;
        }
    }

    // The cavity: every group whose circle holds the point, tested once on its
    // first triangle, last group first. The groups found are taken out in one
    // pass afterwards, which leaves the same order as erasing them one by one.
    int32_t lowest = groups_.count;
    for (int32_t g = groups_.count - 1; g >= 0; --g) {
        const KVS::IntPair range = groups_.items[g];
        if (!SpacingInCircleOrOn(triangles_.items[range.first], n))
            continue;
        for (int32_t t = range.first; t < range.second; ++t) {
            const IntTriangle2 tri = triangles_.items[t];
            ToggleEdge(edges_, tri.A, tri.B);
            ToggleEdge(edges_, tri.B, tri.C);
            ToggleEdge(edges_, tri.C, tri.A);
        }
        // Marked by an empty range; no live group is empty.
        groups_.items[g].second = groups_.items[g].first;
        lowest = g;
    }
    if (lowest < groups_.count) {
        int32_t keptGroups = lowest;
        int32_t keptTriangles = groups_.items[lowest].first;
        for (int32_t g = lowest; g < groups_.count; ++g) {
            const KVS::IntPair range = groups_.items[g];
            const int32_t size = range.second - range.first;
            if (size == 0)
                continue;
            if (range.first != keptTriangles)
                std::memmove(static_cast<void*>(triangles_.items + keptTriangles),
                             static_cast<const void*>(triangles_.items + range.first), size_t(size) * sizeof(IntTriangle2));
            groups_.items[keptGroups++] = KVS::IntPair{keptTriangles, keptTriangles + size};
            keptTriangles += size;
        }
        triangles_.count = keptTriangles;
        groups_.count = keptGroups;
    }

    // A cavity edge through the point would give a zero-area triangle.
    for (int32_t i = 0; i < edges_.count;) {
        if (Collinear(edges_.items[i].from, edges_.items[i].to, n))
            EraseOne(edges_, i);
        else
            ++i;
    }

    // The fan around the point, in runs of triangles on one circle.
    for (int32_t k = 0; k < edges_.count;) {
        const IntTriangle2 seed{edges_.items[k].from, edges_.items[k].to, n};
        int32_t end = k + 1;
        for (int32_t j = k + 1; j < edges_.count; ++j) {
            const IntTriangle2 other{edges_.items[j].from, edges_.items[j].to, n};
            if (SharesCircumcircle(seed, other)) {
                // Keeps the relative order of the edges passed over.
                const SpacingEdge moved = edges_.items[j];
                std::memmove(static_cast<void*>(edges_.items + end + 1), static_cast<const void*>(edges_.items + end),
                             size_t(j - end) * sizeof(SpacingEdge));
                edges_.items[end] = moved;
                ++end;
            }
        }
        for (int32_t j = k; j < end; ++j)
            KVS::Append(triangles_, IntTriangle2{edges_.items[j].from, edges_.items[j].to, n});
        KVS::Append(groups_, KVS::IntPair{triangles_.count - (end - k), triangles_.count});
        k = end;
    }
    edges_.count = 0;
}

float SpacingTriangulation::Mean()
{
    float total = 0.0f;
    int32_t counted = 0;
    const float sixth = 1.0f / 6.0f;
    for (int32_t t = 0; t < triangles_.count; ++t) {
        const IntTriangle2& tri = triangles_.items[t];
        bool touchesEmptyCorner = false;
        for (int32_t k = 0; k < 4 && !touchesEmptyCorner; ++k) {
            const IntPoint2 c = Corner(k);
            if (!marks_[k] && (tri.A == c || tri.B == c || tri.C == c))
                touchesEmptyCorner = true;
        }
        if (touchesEmptyCorner)
            continue;
        const auto world = [this](IntPoint2 p) {
            const float X = float(p.x), Y = float(p.y);
            return WorldPoint2F{toWorldScale_ * X + toWorldTurn_ * Y + originX_,
                                toWorldScale_ * Y - toWorldTurn_ * X + originY_};
        };
        const WorldPoint2F p0 = world(tri.A), p1 = world(tri.B), p2 = world(tri.C);
        const auto length = [](WorldPoint2F a, WorldPoint2F b) {
            const float dx = a.x - b.x, dy = a.y - b.y;
            return std::sqrt(dx * dx + dy * dy);
        };
        const float sum = length(p2, p1) * sixth + length(p1, p0) * sixth + length(p0, p2) * sixth;
        total += sum;
        ++counted;
    }
    const float mean = counted == 0 ? 0.0f : total / float(counted);
    Free();
    Start();
    return mean;
}

} // namespace KVG
