// The records the first-generation fault code passes between its stages:
// exact edges and triangles, flagged loop edges and the loops of a cut facet,
// index triangles, source, trimmed and indexed faults, and the input of a
// fault with its two-row form. Coordinates are fine units of the
// first-generation grid (TsroGridMetric.h).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineInt.h"
#include "base/FineKernels.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "geometry/FineVec3.h"
#include "geometry/RationalPoints.h"

namespace KVG {

// An integer point as an exact one: X, Y, Z sign-extended, W = 1.
ExactPoint3 ToExactPoint3(const IntPoint3& p);
// The same point at the widest width, numerators from 128 and W from 96 bits.
ExactPoint3 ToExactPoint3(const RationalPoint3N128& p);

// (X / W, Y / W, Z / W), each quotient truncated toward zero.
// KVS::EDivisionByZero for W = 0; KVG::EFineOverflow when a quotient does not
// fit int32, Z checked first, then Y, then X.
IntPoint3 ToIntPoint(const ExactPoint3& p);

// (q - p) scaled by both denominators: q·W_p - p·W_q, a direction from p to q
// in whole numbers (KVG::EFineOverflow when a difference overflows).
inline FineVec3<13> ScaledDifference(const ExactPoint3& q, const ExactPoint3& p)
{
    FineVec3<13> a, b, r;
    FineVec3<7>{q.X, q.Y, q.Z}.Scale(a, p.W);
    FineVec3<7>{p.X, p.Y, p.Z}.Scale(b, q.W);
    return a.Sub(r, b);
}

// (x² + y²) + z² at twice the component width; KVG::EFineOverflow when a sum
// overflows.
template <uint32_t N>
FineInt<2 * N> NormSquared(const FineVec3<N>& v)
{
    FineInt<2 * N> r;
    return v.LengthSquared(r);
}

// A directed exact segment.
struct ExactEdge {
    ExactPoint3 start;
    ExactPoint3 end;

    // Q on the closed segment, on the open segment, on the line ahead of the
    // start (strictly towards the end), and on the whole line.
    // KVG::EFineOverflow when a value leaves its width.
    static bool ContainsPoint(const ExactEdge& e, const ExactPoint3& q);
    static bool ContainsPointStrictly(const ExactEdge& e, const ExactPoint3& q);
    static bool PointAhead(const ExactEdge& e, const ExactPoint3& q);
    static bool LineContains(const ExactEdge& e, const ExactPoint3& q);
};

// A loop edge: 1 when it lies on a cut line or outline.
struct FlaggedExactEdge {
    ExactPoint3 start;
    ExactPoint3 end;
    uint8_t flag;

    ExactEdge Edge() const { return ExactEdge{start, end}; }
};

// Three exact vertices without flags: the item of a trimmed fault.
struct PlainExactTriangle {
    ExactPoint3 V0;
    ExactPoint3 V1;
    ExactPoint3 V2;
};

// Twice the circumcentre of a triangle as N / D, both scaled by the same
// positive factor: what the circle predicates of a triangle compute first,
// kept by callers that test many points against one triangle.
struct CircumsphereTerms {
    FineVec3<77> N;
    FineInt<76> D;
};

// Vertices in orientation order and one flag per directed edge, V0→V1, V1→V2,
// V2→V0.
struct ExactTriangle {
    ExactPoint3 V0;
    ExactPoint3 V1;
    ExactPoint3 V2;
    uint8_t edgeFlag[3];

    ExactTriangle() = default;
    ExactTriangle(const ExactPoint3& v0, const ExactPoint3& v1, const ExactPoint3& v2, uint8_t f0, uint8_t f1,
                  uint8_t f2);
    static ExactTriangle FromEdgeAndPoint(const ExactEdge& e, const ExactPoint3& p);
    static ExactTriangle FromPoints(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c);

    // The triangle turned so that its edge V1→V2 is e reversed, flags turned
    // with the vertices; the turns (A, B, C), (B, C, A), (C, A, B) are tried
    // in that order. KVS::EInternal when no edge is the reverse of e.
    static ExactTriangle RotateToEdge(const ExactTriangle& t, const ExactEdge& e);
    // One of V0→V1, V1→V2, V2→V0 is e.end → e.start.
    bool HasReverseEdge(const ExactEdge& e) const;

    // The exact predicates of the fault geometry (FaultPredicates.cpp).
    // A and B have the same circumcentre; two degenerate triangles always do.
    // A degenerate triangle matches another exactly when its own circumcentre
    // numerator is zero.
    static bool SameCircumcentre(const PlainExactTriangle& a, const PlainExactTriangle& b);
    static bool SameCircumcentre(const ExactTriangle& a, const ExactTriangle& b)
    {
        return SameCircumcentre(a.Vertices(), b.Vertices());
    }
    static bool SameCircumcentre(const CircumsphereTerms& a, const CircumsphereTerms& b);
    static CircumsphereTerms Circumsphere(const PlainExactTriangle& t);
    // Q inside or on the sphere about T's circumcentre through its vertices;
    // every point for a degenerate T. `terms` are Circumsphere(t).
    static bool InsideCircumsphere(const PlainExactTriangle& t, const ExactPoint3& q);
    static bool InsideCircumsphere(const PlainExactTriangle& t, const CircumsphereTerms& terms, const ExactPoint3& q);
    static bool InsideCircumsphere(const ExactTriangle& t, const ExactPoint3& q)
    {
        return InsideCircumsphere(t.Vertices(), q);
    }
    // The midpoint of b lies in T's plane and in the closed triangle; every
    // segment for a degenerate T.
    static bool ContainsEdgeMidpoint(const PlainExactTriangle& t, const ExactEdge& b);
    // Q lies in T's plane and in the closed triangle; every point for a
    // degenerate T.
    static bool ContainsPoint(const PlainExactTriangle& t, const ExactPoint3& q);

    PlainExactTriangle Vertices() const { return PlainExactTriangle{V0, V1, V2}; }
};

// The lines of a and b are not parallel and their mutually nearest points lie
// on closed a and on open b.
bool TestEdgePairExact(const ExactEdge& a, const ExactEdge& b);

struct IndexTriangle {
    int32_t a;
    int32_t b;
    int32_t c;
};

// The faults at their stages: groups are facets (runs of coplanar triangles).
using SourceFault = KVS::GroupedList<IntTriangle3>;
using TrimmedFault = KVS::GroupedList<PlainExactTriangle>;
using IndexedFault = KVS::GroupedList<IndexTriangle>;

// A closed chain of loop edges, each edge's end the next one's start.
using FacetLoop = KVS::DynArray<FlaggedExactEdge>;

// The loops into which the facets of one fault are cut, with the range of
// loop indices {begin, end} of each facet in facet order. Owns its buffers.
struct FacetLoops {
    KVS::DynArray<FacetLoop> loops;
    KVS::DynArray<KVS::IntPair> facetLoopRanges;

    FacetLoops() = default;
    // Every loop deeply, then the ranges; KVS::EOutOfMemory, with what was
    // built freed.
    FacetLoops(const FacetLoops& other);
    FacetLoops& operator=(const FacetLoops&) = delete;
    ~FacetLoops();
    void Clear() noexcept;
};

// One point of a fault's input: a pair spanning the fault surface across.
struct FaultPointPair {
    WorldPoint3F first;
    WorldPoint3F second;
};

// Pair k and pair k + 1 span one quadrilateral strip cell.
struct FaultInput {
    const FaultPointPair* pairs;
    int32_t pairCount;
    uint8_t flag;
};

// A table of world points, each row its own block.
struct WorldPointTable {
    WorldPoint3F** rows = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;
};

// Row 0 the first points of the pairs, row 1 the second points.
struct FaultRows {
    WorldPointTable rows;
    uint8_t flag = 0;

    // Replaces out's table; KVS::ERange for a negative pair count,
    // KVS::EOutOfMemory (nothing left allocated).
    static void FromInput(FaultRows& out, const FaultInput& input);
    void Release() noexcept;
    static void DestroyMembers(FaultRows* rows) noexcept { rows->Release(); }
};

} // namespace KVG
