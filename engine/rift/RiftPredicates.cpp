/*
 * Decides exactly where integer segments and points lie relative to clockwise triangles, using the
 * signs of cross products instead of divisions. A segment clip starts as the parameter range 0 to
 * 1, is narrowed by IntersectSegmentExact once per edge, and is turned into end points by
 * ClipPointAt if it is not empty. The containment tests share one loop over the edges and differ
 * only in how they form the point's offset. ClipSegmentToQuad applies the same clipping rule in
 * double.
 */
#include "engine/rift/RiftPredicates.h"

#include <algorithm>
#include <numeric>

#include "base/CheckedArith.h"
#include "base/FineKernels.h"
#include "base/FineReduce.h"

namespace KVG {

namespace {

// Only the most negative int64 fails, because its magnitude has no signed counterpart.
int64_t CheckedNeg64(int64_t v)
{
    int64_t r;
    if (KVS::SubInt64Checked(&r, 0, v))
        ThrowFineOverflow();
    return r;
}

// Positive when b points to the left of a: (1, 0) and (0, 1) give 1. The result width N + M holds
// each product in full.
template <uint32_t N, uint32_t M>
FineInt<N + M> Cross(const FineVec2<N>& a, const FineVec2<M>& b)
{
    return FineDifference(FineProduct(a.x, b.y), FineProduct(b.x, a.y));
}

// true when none of the three edge cross products (edge k against the offset
// of the point from vertex k) is positive.
template <class Offset>
bool NoEdgeHasPointOnLeft(const RationalTriangle2& t, Offset&& offset)
{
    // Only the sign of each product counts, so offsets may be scaled by any positive weight. A
    // product of 0 passes, which keeps the boundary inside.
    for (int k = 0; k < 3; ++k) {
        const FineVec5 e = HomogeneousDifference(t.V[k], t.V[(k + 1) % 3]);
        if (Cross(e, offset(t.V[k])).IsPositive())
            return false;
    }
    return true;
}

} // namespace

// The sign moves to the numerator before the reduction: 6/-4 becomes -6/4 and then -3/2.
void RationalReduce(RationalValue& value)
{
    if (value.denominator < 0) {
        value.numerator = CheckedNeg64(value.numerator);
        value.denominator = CheckedNeg64(value.denominator);
    }
    // A nonzero numerator over 0 is left as it is; only 0/0 is an error.
    if (value.denominator == 0) {
        if (value.numerator == 0)
            throw KVS::EDivisionByZero();
        return;
    }
    if (value.numerator == 0) {
        value.denominator = 1;
        return;
    }
    // |num| as unsigned: the most negative int64 has no signed magnitude.
    const uint64_t n = value.numerator < 0 ? 0 - uint64_t(value.numerator) : uint64_t(value.numerator);
    // g divides the positive denominator, so it fits int64 and the casts below lose nothing.
    const uint64_t g = std::gcd(n, uint64_t(value.denominator));
    if (g == 1)
        return;
    value.numerator /= int64_t(g);
    value.denominator /= int64_t(g);
}

WideRationalPoint WidePointNormalize(const Fine224& X, const Fine224& Y, const Fine192& W)
{
    WideRationalPoint p;
    if (W.IsNegative()) {
        p.X = FineNegated(X);
        p.Y = FineNegated(Y);
        p.W = FineNegated(W);
    } else {
        p.X = X;
        p.Y = Y;
        p.W = W;
    }
    // ReduceHomogeneous works on three coordinates and a weight; a zero third coordinate adds no
    // constraint to the common divisor.
    Fine224 z = Fine224::FromInt32(0);
    ReduceHomogeneous(p.X, p.Y, z, p.W);
    return p;
}

// Brings the vertices to the common denominator W0 W1 W2, adds them and triples the weight.
// Vertices (0, 0), (0, 3), (3, 0) of weight 1 give (3, 3, 3), which reduces to the point (1, 1).
WideRationalPoint TriangleCentroid(const RationalTriangle2& t)
{
    const RationalPoint2* v = t.V;
    const Fine128 w12 = FineProduct(v[1].W, v[2].W);
    const Fine128 w02 = FineProduct(v[0].W, v[2].W);
    const Fine128 w01 = FineProduct(v[0].W, v[1].W);
    const Fine224 x = FineSum(FineSum(FineProduct(v[0].X, w12), FineProduct(v[1].X, w02)), FineProduct(v[2].X, w01));
    const Fine224 y = FineSum(FineSum(FineProduct(v[0].Y, w12), FineProduct(v[1].Y, w02)), FineProduct(v[2].Y, w01));
    const Fine192 w = FineProduct(w01, v[2].W);
    return WidePointNormalize(x, y, FineSum(FineSum(w, w), w));
}

SegmentClipState SegmentClipStart(const IntSegment2& segment)
{
    return SegmentClipState{segment,
                            IntPoint2{FineDiff32(segment.x2, segment.x1), FineDiff32(segment.y2, segment.y1)},
                            RationalValue{0, 1}, RationalValue{1, 1}};
}

// A parameter s is inside the edge when s * D <= N, so D > 0 bounds s from above and D < 0 from
// below. For the edge (0, 0) to (0, 10) and the segment (-2, 5) to (2, 5), D = -40 and N = -20, so
// lower becomes 1/2, where x is 0.
void IntersectSegmentExact(SegmentClipState& state, IntPoint2 e0, IntPoint2 e1)
{
    const IntPoint2 e{FineDiff32(e1.x, e0.x), FineDiff32(e1.y, e0.y)};
    const IntPoint2 w{FineDiff32(e0.x, state.segment.x1), FineDiff32(e0.y, state.segment.y1)};
    // Cross products of int32 vectors always fit int64.
    const int64_t D = ExactCrossInt32(e, state.direction);
    const int64_t N = ExactCrossInt32(e, w);
    // A segment of zero length has D = 0 for every edge and is decided by the sign of N alone.
    if (D == 0) {
        // Parallel to the edge: on its inner side or on it nothing changes;
        // wholly outside it the clip is empty, whatever the other edges say
        // (the wedge of a triangle's other two edges reaches beyond it).
        if (N < 0) {
            // Later edges can only raise lower or reduce upper, so this reversed range stays
            // empty.
            state.lower = RationalValue{1, 1};
            state.upper = RationalValue{0, 1};
        }
        return;
    }
    if (D < 0) {
        RationalValue t{CheckedNeg64(N), CheckedNeg64(D)};
        RationalReduce(t);
        state.lower = RationalMax(state.lower, t);
    } else {
        RationalValue t{N, D};
        RationalReduce(t);
        state.upper = RationalMin(state.upper, t);
    }
}

bool ClipIsEmpty(const SegmentClipState& state)
{
    // Strict, so equal bounds still count as a clip of one point.
    return RationalLess(state.upper, state.lower);
}

RationalPoint2 ClipPointAt(const SegmentClipState& s, const RationalValue& t)
{
    // With x1 = -2, direction 4 and t = 1/2, X is -2 * 2 + 4 * 1 = 0 over W = 2. The denominator
    // must be positive, as RationalReduce leaves it.
    const Fine64 den = Fine64::FromInt64(t.denominator), num = Fine64::FromInt64(t.numerator);
    RationalPoint2 p;
    p.X = FineSum(FineProduct(FineInt<1>::FromInt32(s.segment.x1), den),
                  FineProduct(FineInt<1>::FromInt32(s.direction.x), num));
    p.Y = FineSum(FineProduct(FineInt<1>::FromInt32(s.segment.y1), den),
                  FineProduct(FineInt<1>::FromInt32(s.direction.y), num));
    p.W = den;
    p.Reduce();
    return p;
}

// The box test compares strictly, so a segment touching the box goes on to the exact clip. A
// rejected one never reaches the checked differences, which could throw for far-apart ends.
void AppendSegmentInTriangle(const IntSegment2& segment, const IntTriangle2& t, ExactSegmentArray& out)
{
    const IntPoint2 v[3] = {t.A, t.B, t.C};
    // Outside the closed bounding box the clip is empty anyway.
    if (std::max(segment.x1, segment.x2) < std::min({v[0].x, v[1].x, v[2].x}) ||
        std::min(segment.x1, segment.x2) > std::max({v[0].x, v[1].x, v[2].x}) ||
        std::max(segment.y1, segment.y2) < std::min({v[0].y, v[1].y, v[2].y}) ||
        std::min(segment.y1, segment.y2) > std::max({v[0].y, v[1].y, v[2].y}))
        return;
    SegmentClipState clip = SegmentClipStart(segment);
    for (int k = 0; k < 3; ++k)
        IntersectSegmentExact(clip, v[k], v[(k + 1) % 3]);
    if (!ClipIsEmpty(clip))
        out.Append(ClipPointAt(clip, clip.lower), ClipPointAt(clip, clip.upper));
}

bool FineTriangleContainsPoint(const RationalTriangle2& t, IntPoint2 p)
{
    return NoEdgeHasPointOnLeft(t, [p](const RationalPoint2& v) { return RationalPoint2::ScaledOffset(p, v); });
}

// The offset is multiplied by both weights to avoid dividing; both must be positive, or the signs
// would flip.
bool WideTriangleContainsPoint(const RationalTriangle2& t, const WideRationalPoint& p)
{
    return NoEdgeHasPointOnLeft(t, [&p](const RationalPoint2& v) {
        return FineVec2<9>{FineDifference(FineProduct(p.X, v.W), FineProduct(v.X, p.W)),
                           FineDifference(FineProduct(p.Y, v.W), FineProduct(v.Y, p.W))};
    });
}

// Uses the sign rule of IntersectSegmentExact without exactness. For the segment (-2, 5) to (2, 5)
// and the edge (1, 10) to (1, 0), g = 40 and side = 30, so t1 becomes 0.75.
ClipInterval ClipSegmentToQuad(const double segment[4], const double quad[8])
{
    ClipInterval r{0.0, 1.0};
    const double dx = segment[2] - segment[0], dy = segment[3] - segment[1];
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        const double ex = quad[2 * n] - quad[2 * k], ey = quad[2 * n + 1] - quad[2 * k + 1];
        const double g = ex * dy - ey * dx;
        const double px = quad[2 * k] - segment[0], py = quad[2 * k + 1] - segment[1];
        const double side = ex * py - ey * px;
        if (g == 0.0) {
            // Parallel to the edge: wholly outside it, or not narrowed by it.
            if (side < 0.0)
                return ClipInterval{1.0, 0.0};
            continue;
        }
        const double f = side / g;
        if (g > 0.0)
            r.t1 = std::min(r.t1, f);
        else
            r.t0 = std::max(r.t0, f);
    }
    // A segment that misses the quadrilateral without being parallel to an edge can also end here
    // with t0 above t1.
    return r;
}

} // namespace KVG
