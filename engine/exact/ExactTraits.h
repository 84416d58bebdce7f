// The predicates of the exact and the integer triangulations in the form the
// shared triangulation steps (TriangulationCore.h) call them.
#pragma once

#include <cstdint>

#include "base/FineKernels.h"
#include "engine/exact/ExactContainers.h"

namespace KVG {

// Working triangle of the triangulations: three vertices followed by one flag
// byte per edge (1 when the edge lies on an input segment).
struct ExactFlaggedTriangle {
    // Vertex order is significant: the neighbour across edge a -> b is looked up as the triangle
    // holding b -> a, so adjacent triangles must run the same way round.
    RationalPoint2 V[3];
    // f[k] belongs to the edge V[k] -> V[(k + 1) % 3], so f[2] is the edge V[2] -> V[0]. Keep the
    // values to exactly 0 and 1: BuildAndMark compares an outer edge's flag with its pass number,
    // and any other value would match neither pass.
    uint8_t f[3];
};

struct IntFlaggedTriangle {
    IntPoint2 V[3];
    uint8_t f[3];
};

// Directed from p0 to p1, but flagging looks it up both ways, so the triangles on either side of a
// piece are marked.
struct IntEdge2 {
    IntPoint2 p0;
    IntPoint2 p1;
};

namespace ExactPredicates {
bool Equal(const RationalPoint2& p, const RationalPoint2& q);
bool InCircleOrOn(const RationalPoint2* v, const RationalPoint2& q);
bool SameCircle(const RationalPoint2* v, const RationalPoint2* u);
bool Collinear(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& p);
bool Crosses(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& q0, const RationalPoint2& q1);
bool Nearer(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& c, const RationalPoint2& k);
} // namespace ExactPredicates

namespace IntPredicates {
bool InCircleOrOn(const IntPoint2* v, IntPoint2 q);
bool SameCircle(const IntPoint2* v, const IntPoint2* u);
bool Collinear(IntPoint2 a, IntPoint2 b, IntPoint2 p);
bool Crosses(IntPoint2 a, IntPoint2 b, IntPoint2 q0, IntPoint2 q1);
bool Nearer(IntPoint2 a, IntPoint2 b, IntPoint2 c, IntPoint2 k);
} // namespace IntPredicates

// Tri must offer V[3] and f[3], which the building and marking steps access directly.
template <class Tri>
struct ExactTraits {
    using Point = RationalPoint2;
    using Triangle = Tri;
    using Edge = ExactSegment2;
    // The namespace qualifier is needed in these forwarders: a bare Equal would find this member
    // first and call itself without end.
    static bool Equal(const Point& p, const Point& q) { return ExactPredicates::Equal(p, q); }
    static bool InCircleOrOn(const Point* v, const Point& q) { return ExactPredicates::InCircleOrOn(v, q); }
    static bool SameCircle(const Point* v, const Point* u) { return ExactPredicates::SameCircle(v, u); }
    static bool Collinear(const Point& a, const Point& b, const Point& p) { return ExactPredicates::Collinear(a, b, p); }
    static bool Crosses(const Point& a, const Point& b, const Point& q0, const Point& q1)
    {
        return ExactPredicates::Crosses(a, b, q0, q1);
    }
    static bool Nearer(const Point& a, const Point& b, const Point& c, const Point& k)
    {
        return ExactPredicates::Nearer(a, b, c, k);
    }
};

// Serves the area polygons, and also the exact variant when AsSmallIntegers finds every piece end
// and hull triangle vertex to be a small integer point.
struct IntTraits {
    using Point = IntPoint2;
    using Triangle = IntFlaggedTriangle;
    using Edge = IntEdge2;
    static bool Equal(IntPoint2 p, IntPoint2 q) { return p == q; }
    static bool InCircleOrOn(const Point* v, Point q) { return IntPredicates::InCircleOrOn(v, q); }
    static bool SameCircle(const Point* v, const Point* u) { return IntPredicates::SameCircle(v, u); }
    static bool Collinear(Point a, Point b, Point p) { return IntPredicates::Collinear(a, b, p); }
    static bool Crosses(Point a, Point b, Point q0, Point q1) { return IntPredicates::Crosses(a, b, q0, q1); }
    static bool Nearer(Point a, Point b, Point c, Point k) { return IntPredicates::Nearer(a, b, c, k); }
};

} // namespace KVG
