// Exact geometric kernels on integer coordinates: the normal of an integer 3D
// triangle and the coplanarity of a second one, the intersection of two
// integer lines as a rational point in lowest terms, and the vertex of an
// integer 2D triangle nearest to a rational point. Every intermediate is a
// machine integer or a fine integer wide enough that products cannot
// overflow; every sum and difference, the int32 coordinate differences
// included, is checked and throws KVG::EFineOverflow when it leaves its width.
// A kernel that throws writes nothing to its result.
#pragma once

#include <cstdint>

#include "base/FineInt.h"

namespace KVG {

// a - b for coordinates expected within 2^31 of each other; a difference
// that does not fit would silently wrap, so it throws KVG::EFineOverflow.
int32_t FineDiff32(int32_t a, int32_t b);

struct IntPoint2 {
    int32_t x;
    int32_t y;
    bool operator==(const IntPoint2&) const = default;
};

struct IntPoint3 {
    int32_t x;
    int32_t y;
    int32_t z;
    bool operator==(const IntPoint3&) const = default;
};

struct IntNormal3 {
    int64_t nx;
    int64_t ny;
    int64_t nz;
    bool operator==(const IntNormal3&) const = default;
};

struct IntTriangle3 {
    IntPoint3 A;
    IntPoint3 B;
    IntPoint3 C;

    // (B - A) x (C - A): points to the side from which A, B, C appear
    // counter-clockwise in a right-handed system.
    IntNormal3 Normal() const;
    // True when every vertex of other lies exactly in this triangle's plane.
    bool IsCoplanarWith(const IntTriangle3& other) const;
};

// The point (X/W, Y/W). The constructions here give W >= 0; a reduced point
// has no common factor above 1 among |X|, |Y| and |W|.
struct RationalPoint2 {
    Fine96 X;
    Fine96 Y;
    Fine64 W;

    // Brings X, Y, W to lowest terms in place, keeping their signs.
    // KVS::EDivisionByZero for the all-zero point; KVG::EFineOverflow when X
    // or Y is the most negative 96-bit value.
    void Reduce();
    // (W·v.x - X, W·v.y - Y): the offset from P to v scaled by W.
    static FineVec2<3> ScaledOffset(IntPoint2 v, const RationalPoint2& P);
};

// The circle terms of a triangle v0, v1, v2: C2 = C² with C = cross(e2, e0)
// twice the signed area, and M = w0·v0 + w1·v1 + w2·v2 with weights summing
// to 2C², so that the circumcentre is M / (2C²).
struct IntCircleTerms {
    Fine128 C2;
    FineVec2<5> M;
};

struct IntTriangle2 {
    IntPoint2 A;
    IntPoint2 B;
    IntPoint2 C;

    // The planar predicates below take every coordinate difference as a
    // 32-bit value; one that does not fit is refused with KVS::ERange before
    // anything is computed on it (coordinates may come from outside).

    // Closed test for a clockwise triangle (x to the right, y up): no edge
    // has p on its left. A counter-clockwise triangle contains no point; a
    // degenerate one contains exactly the points of its line.
    bool ContainsPoint(IntPoint2 p) const;
    // Open test: p strictly to the right of all three edges.
    bool ContainsPointStrictly(IntPoint2 p) const;
    // The circumcentre, each coordinate rounded toward zero.
    // KVS::EDivisionByZero for collinear vertices, KVG::EFineOverflow when a
    // coordinate leaves int32 or a circle term its width.
    IntPoint2 Circumcentre() const;
    // KVG::EFineOverflow when a checked step overflows (edges near 2^30).
    IntCircleTerms CircleTerms() const;
    // R = C²·(|q - O|² - r²): negative inside the circumcircle, zero on it,
    // positive outside, for either orientation; zero for every q when the
    // vertices are collinear.
    Fine192 CirclePower(const IntCircleTerms& terms, IntPoint2 q) const;

    // c0² + c1² + c2² with c = e × D for the edges e0 = B - A, e1 = C - B,
    // e2 = A - C: a squared length of D in a metric fixed by the edges.
    Fine256 EdgeMetric(const FineVec2<3>& D) const;
    // The vertex with the least edge metric of its scaled offset from P; ties
    // go to the smaller y, then the smaller x. Two identical vertices are one
    // candidate: the first of A, B, C among the least is returned.
    IntPoint2 NearestVertex(const RationalPoint2& P) const;
};

// The point where the line through q0, q1 meets the line through p0, p1,
// reduced, with W >= 0. Parallel lines give a direction (W = 0); coinciding
// lines give the all-zero point, on which the reduction throws
// KVS::EDivisionByZero.
RationalPoint2 IntersectLinesRational(IntPoint2 p0, IntPoint2 p1, IntPoint2 q0, IntPoint2 q1);

} // namespace KVG
