// The small exact operations of the fault-cut display mesh: fixed-width
// products of fine points with homogeneous numerators, the point-on-segment
// predicates of the clipping, and where an exact point lies on a fault
// triangle in the fault's own 2D layout. Products are as wide as their
// operands need; every sum and difference is checked and throws
// KVG::EFineOverflow when it leaves its width. The partial sums of the dot
// products are formed (x + y) first and z last.
//
// The predicates take W as stored and give the geometric answer for W > 0,
// which every point the clipping constructs has.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "geometry/FineVec3.h"

namespace KVG {

// A cell-mesh or fault triangle is an IntTriangle3 of fine points; an output
// triangle of the exact clipping is a PlainExactTriangle.
using ExactFacet = PlainExactTriangle;

// Each corner sign-extended, W = 1.
ExactFacet ExactFacetFromFineTriangle(const IntTriangle3& t);

// a × b with exact 64-bit products and checked 64-bit differences.
IntNormal3 ExactCross3D(const IntPoint3& a, const IntPoint3& b);

// (p.x·W, p.y·W, p.z·W).
FineVec3<7> ScaleByW(const IntPoint3& p, const Fine192& W);

// d × v of an int32 triple and 7-half components, at 8 halves.
FineVec3<8> CrossInt32ByFine224(const IntPoint3& d, const FineVec3<7>& v);
// v·d at 8 halves.
Fine256 DotInt32ByFine224(const FineVec3<7>& v, const IntPoint3& d);
// p·q at 10 halves.
Fine320 DotFine256ByInt64(const FineVec3<8>& p, const IntNormal3& q);
// q·v at 9 halves (the geometry's q·v product of an integer normal and a
// homogeneous numerator).
FineInt<9> DotInt64ByFine224(const IntNormal3& q, const FineVec3<7>& v);
Fine320 Fine320Add(const Fine320& a, const Fine320& b);
// Truncating n / d; KVS::EDivisionByZero for d = 0, KVG::EFineOverflow when
// the quotient does not fit.
FineInt<11> Fine352Div(const FineInt<11>& n, const FineInt<11>& d);
// KVG::EFineOverflow outside the int32 range.
int32_t Fine352ToInt32(const FineInt<11>& v);

// The first point of the edge lies on the fine segment p0 → p1 strictly
// between its ends.
bool ExactPointInsideFineSegment(const ExactEdge& edge, const IntPoint3& p0, const IntPoint3& p1);
// The point lies on the edge strictly between its ends; on its line anywhere.
inline bool ExactPointInsideEdge(const ExactPoint3& p, const ExactEdge& e)
{
    return ExactEdge::ContainsPointStrictly(e, p);
}
inline bool ExactPointOnEdgeLine(const ExactPoint3& p, const ExactEdge& e)
{
    return ExactEdge::LineContains(e, p);
}

struct LayoutPoint {
    float u;
    float v;
};

// A fault triangle's corners in the fault's 2D layout, in corner order.
struct LayoutTriangle {
    LayoutPoint L0;
    LayoutPoint L1;
    LayoutPoint L2;
};

// Whether the point lies on the closed fault triangle (in its plane) and, when
// it does, its layout position from the barycentric weights; `position` is
// left alone otherwise. A triangle without area finds every point and then
// throws KVS::EDivisionByZero.
bool LocateOnFaultTriangle(const IntTriangle3& t, const LayoutTriangle& layout, const ExactPoint3& p,
                           LayoutPoint& position);

// The layout triangles of fault i of a network entry, one per triangle of
// FaultNetwork::FaultTriangleCoords in the same order (out replaced).
// KVS::ERange when i is outside the network; ENoFaultParameters (a
// KVS::ERange) naming the fault whose parameter stage failed, and why, when
// the network has no surface parameters.
void FaultLayoutTriangles(const FaultNetworkEntry& entry, KVS::Array<LayoutTriangle>& out, int32_t i);

// A 2D segment a → b in a fault's layout.
struct Edge2D {
    float ax;
    float ay;
    float bx;
    float by;
};

namespace Edge2DArray {
// {a.u, a.v, b.u, b.v}; the common growth rule, KVS::EOverflow at INT_MAX
// elements, the array unchanged after a throw.
int32_t Append(KVS::DynArray<Edge2D>& array, LayoutPoint a, LayoutPoint b);
} // namespace Edge2DArray

// Fault numbers of the cut mesh. A piece link {n, pieceCount + k} or
// {pieceCount + k, n} of a cell incidence crosses fault k, faults numbered
// over the incidence's entries in entry order and within an entry in the
// network's order; the fault labels of the mesh and the layout lookups of the
// fault traces take that one number.
struct FaultRef {
    int32_t entry;
    int32_t fault;
};
// The fault a link crosses, INT_MAX for a link without a fault.
int32_t CrossedFault(int32_t pieceCount, KVS::IntPair link);
// The entry and in-network index of fault k; KVS::ERange outside the entries.
FaultRef FaultOfNumber(const KVS::Array<FaultNetworkEntry>& entries, int32_t k);

} // namespace KVG
