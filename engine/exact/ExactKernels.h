// Exact kernels of the engine's 2D geometry on rational points (X/W, Y/W)
// with W > 0: fixed-width wrappers over the fine-integer primitives, the
// rational minimum and maximum, the circle predicates on exact triangles, the
// segment tests, and the steps that insert a point or a required edge into an
// exact triangulation.
//
// A point difference Q - P is always taken in homogeneous form,
// (Qx·Pw - Px·Qw, Qy·Pw - Py·Qw): the true difference scaled by Pw·Qw > 0.
// Products widen (N × M halves give N + M) and never fail; every sum or
// difference is checked and throws KVG::EFineOverflow. Nothing rounds.
#pragma once

#include <cstdint>

#include "base/FineKernels.h"
#include "engine/exact/ExactContainers.h"

namespace KVG {

using FineVec5 = FineVec2<5>;

// a.x·b.y - a.y·b.x of two int32 vectors; always fits in int64.
int64_t ExactCrossInt32(IntPoint2 a, IntPoint2 b);
// The point as an int32 point, when it is one (weight 1, both coordinates
// within int32); false otherwise.
bool RationalAsIntPoint(const RationalPoint2& p, IntPoint2& out) noexcept;
FineInt<10> FineCross5(const FineVec5& u, const FineVec5& v);
FineInt<10> FineDot5(const FineVec5& u, const FineVec5& v);
FineInt<5> FineSub5(const FineInt<5>& a, const FineInt<5>& b);
FineInt<3> FineNeg3(const FineInt<3>& a);
FineInt<29> FineAdd29(const FineInt<29>& a, const FineInt<29>& b);
bool Fine128Less(const Fine128& a, const Fine128& b);
bool Fine1824Equal(const FineInt<57>& a, const FineInt<57>& b);
// Truncating quotient; KVS::EDivisionByZero for b = 0, KVG::EFineOverflow
// when the quotient does not fit.
FineInt<3> FineDivide(const FineInt<3>& a, const FineInt<2>& b);
FineVec2<9> FineScaleVec7By2(const FineVec2<7>& v, const FineInt<2>& s);
FineVec2<9> FineScaleVec3By6(const FineVec2<3>& v, const FineInt<6>& s);
FineVec2<25> FineScaleVec15By10(const FineVec2<15>& v, const FineInt<10>& s);
FineVec2<29> FineScaleVec25By4(const FineVec2<25>& v, const FineInt<4>& s);
FineVec2<57> FineScaleVec29By28(const FineVec2<29>& v, const FineInt<28>& s);
FineInt<57> FineMul29By28(const FineInt<29>& a, const FineInt<28>& s);

// The homogeneous difference q - p (width 5).
FineVec5 HomogeneousDifference(const RationalPoint2& p, const RationalPoint2& q);

// A fraction numerator / denominator with denominator > 0.
struct RationalValue {
    int64_t numerator;
    int64_t denominator;
};

// p when p > q, else q (so q on equal values).
RationalValue RationalMax(const RationalValue& p, const RationalValue& q);
// p when p < q, else q.
RationalValue RationalMin(const RationalValue& p, const RationalValue& q);
// p < q, by exact cross-multiplication.
bool RationalLess(const RationalValue& p, const RationalValue& q);

// The circumcentres of t and u are the same point.
bool FineSameCircumcentre(const ExactTriangle2& t, const ExactTriangle2& u);
// q lies inside the circumcircle of t or on it, for either vertex order. For
// collinear vertices (never passed by the triangulations) the answer is that
// of the degenerate circle formula, not a geometric one.
bool FineInCircleOrOn(const ExactTriangle2& t, const RationalPoint2& q);

// The segment A -> B meets the side Q0 -> Q1 at a point strictly inside the
// side (the segment's own end points count): the lines are not parallel, the
// position on the segment lies in [0, 1] and the one on the side in (0, 1).
bool FineSegmentsIntersect(const ExactSegment2& s, const RationalPoint2& q0, const RationalPoint2& q1);

// Integer segments that meet at a point that is not an end point of both, or
// overlap on one line; equal segments and segments that only share an end
// point give false. 32-bit differences (KVS::ERange when one does not fit),
// checked 64-bit cross products (KVG::EFineOverflow).
bool SegmentsIntersectExact(const IntSegment2& s, const IntSegment2& t);

// The integer form of FineSegmentsIntersect.
bool IntSegmentCrossesEdge(IntPoint2 a, IntPoint2 b, IntPoint2 q0, IntPoint2 q1);

// The state of one grouped Delaunay triangulation under point insertion.
struct CavityContext {
    KVS::DynArray<TriangleGroup>* groups;
    FineTriangleArray* triangles;
    ExactSegmentArray* cavity;
};

// Inserts point into the grouped triangulation: every group whose first
// triangle has the point inside or on its circumcircle (last group first) is
// removed, its sides toggled into the cavity list; cavity sides collinear
// with the point are dropped; the rest give the fan (a, b, point), appended in
// runs of equal circumcentre, each run a new group. The cavity list is left
// empty. KVS::ERange for a group range outside the triangle array.
void CarveCavityAroundPoint(const CavityContext& context, const RationalPoint2& point);

struct EdgeCarveContext {
    FineTriangleArray* triangles;
    ExactSegmentArray* boundary;
    void* flags;  // passed through, never used
    ExactSegmentArray* edges;
    int32_t* current;  // index into edges of the edge being inserted
};

// Removes the triangles that the current required edge crosses, starting with
// the triangle at index, passed as a copy rotated so that its side
// (V[1], V[2]) is the one the edge leaves through, and toggles their sides
// into the boundary list: the list ends as the outline of the removed region.
// KVS::EInternal when no neighbour lies across a side the edge must cross, or
// when the walk stops at a vertex that is not the edge's end.
void CarveAlongEdge(const EdgeCarveContext& context, int32_t index, const ExactTriangle2& triangle);

struct PocketContext {
    ExactSegmentArray* chain;
    FineTriangleArray* out;
};

// Triangulates the polygon of the chain segments first .. last (each ending
// where the next starts) closed by the side from the chain's end back to its
// start: the vertex nearest the line of the closing side makes a triangle
// with it, and both sides of that triangle are filled the same way. Works
// with an explicit stack, so a long chain cannot exhaust the call stack.
void FillEdgePocket(const PocketContext& context, int32_t first, int32_t last);

} // namespace KVG
