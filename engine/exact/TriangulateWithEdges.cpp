/*
 * Cuts one starting triangle so that a set of exact segments appears among its edges. The triangle
 * and segments are checked first, and the end points are brought to lowest terms. All end points
 * are then inserted into a triangle list that starts with the given triangle, and only after that
 * is each segment carved through the list. The steps share the triangle list and one cavity
 * buffer.
 */
#include <tuple>

#include "base/CheckedArith.h"
#include "engine/exact/ExactKernels.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/TriangulationCore.h"

namespace KVG {

namespace {

// The sign of cross(b - a, P - a) for integer a, b and a rational P with
// W > 0, from (b - a) × (P·W - a·W).
int SideOf(IntPoint2 a, IntPoint2 b, const RationalPoint2& p)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const FineInt<4> ox = FineDifference(FineWidened<4>(p.X), FineWidened<4>(FineProductInt32(p.W, a.x)));
    const FineInt<4> oy = FineDifference(FineWidened<4>(p.Y), FineWidened<4>(FineProductInt32(p.W, a.y)));
    // Both offsets carry the factor W, which leaves the sign alone only while W > 0. With a = (0,
    // 0), b = (2, 0) and P = (1/2, 1/2), held as X = 1, Y = 1, W = 2, c is 1·2 - 1·0 = 2, so the
    // result is 1.
    const FineInt<6> c =
        FineDifference(FineProduct(oy, Fine64::FromInt64(dx)), FineProduct(ox, Fine64::FromInt64(dy)));
    return c.IsZero() ? 0 : (c.IsNegative() ? -1 : 1);
}

// A segment end point in the form the kernels need: W > 0, lowest terms,
// inside the starting triangle of orientation sign (boundary included).
RationalPoint2 CheckedPoint(const RationalPoint2& point, const IntTriangle2& t, int sign)
{
    if (!point.W.IsPositive())
        throw KVS::EParam();
    RationalPoint2 p = point;
    // The core compares points word for word in places, so equal points must have identical terms.
    p.Reduce();
    const int s0 = SideOf(t.A, t.B, p), s1 = SideOf(t.B, t.C, p), s2 = SideOf(t.C, t.A, p);
    // A zero passes, which admits points on the sides and corners.
    if (s0 == -sign || s1 == -sign || s2 == -sign)
        throw KVS::EParam();
    return p;
}

} // namespace

KVS::Array<ExactTriangle2> TriangulateWithEdgesExact(const IntTriangle2& triangle,
                                                     const KVS::ArraySlice<ExactSegment2>& segments)
{
    if (segments.begin < 0 || segments.end < segments.begin)
        throw KVS::ERange();
    const int32_t count = segments.end - segments.begin;
    if (count > 0 && !segments.items)
        throw KVS::EInvalidPtr();
    const IntPoint2 v[3] = {triangle.A, triangle.B, triangle.C};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            int32_t r;
            if (KVS::SubInt32Checked(&r, v[i].x, v[j].x) || KVS::SubInt32Checked(&r, v[i].y, v[j].y))
                throw KVS::ERange();
        }
    }
    const __int128 area = __int128(int64_t(v[1].x) - v[0].x) * (int64_t(v[2].y) - v[0].y) -
                          __int128(int64_t(v[1].y) - v[0].y) * (int64_t(v[2].x) - v[0].x);
    const int sign = area > 0 ? 1 : (area < 0 ? -1 : 0);
    if (sign == 0 && count > 0)
        throw KVS::EParam();

    ExactSegmentArray segs;
    FineTriangleArray tris;
    KVS::DynArray<TriangleGroup> groups;
    ExactSegmentArray cavity;
    // Releases the work arrays on return and also when a later step throws.
    struct Guard {
        ExactSegmentArray& s;
        FineTriangleArray& t;
        KVS::DynArray<TriangleGroup>& g;
        ExactSegmentArray& c;
        ~Guard()
        {
            s.Clear();
            t.Clear();
            KVS::DynArrayFree(g);
            c.Clear();
        }
    } guard{segs, tris, groups, cavity};

    for (int32_t i = 0; i < count; ++i) {
        const ExactSegment2& s = segments.items[segments.begin + i];
        segs.Append(CheckedPoint(s.p0, triangle, sign), CheckedPoint(s.p1, triangle, sign));
    }

    using Core = TriangulationCore::Core<ExactTraits<ExactTriangle2>>;
    tris.AssignFrom(&triangle, 1);
    KVS::Append(groups, TriangleGroup{0, 1});
    for (int32_t i = 0; i < segs.count; ++i) {
        // An end point shared by several segments may go in again: the triangles around it are
        // removed and rebuilt.
        Core::InsertPoint(groups, tris, cavity, segs.items[i].p0);
        Core::InsertPoint(groups, tris, cavity, segs.items[i].p1);
    }
    // InsertSegment leaves groups out of date, and InsertPoint would remove forced edges, so this
    // pass must come last.
    if (tris.count > 0) {
        for (int32_t i = 0; i < segs.count; ++i) {
            if (!FinePointEqual(segs.items[i].p0, segs.items[i].p1))
                Core::InsertSegment(tris, cavity, segs.items[i].p0, segs.items[i].p1);
        }
    }

    KVS::Array<ExactTriangle2> result;
    KVS::AssignCopy(result, tris.count, tris.items);
    return result;
}

} // namespace KVG
