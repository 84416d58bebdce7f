// The exact tests the rift code adds to the engine's exact kernels
// (engine/exact): the Cyrus-Beck clipping step of an integer segment against
// a directed integer edge, the closed point-in-triangle tests on clockwise
// rational triangles, the exact centroid at wider widths, the reduction of a
// rational parameter, and the one clip done in double before rounding.
//
// Every sum and difference is checked (KVG::EFineOverflow); products widen
// and never fail. None of them allocates.
#pragma once

#include <cstdint>

#include "base/FineKernels.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/ExactKernels.h"

namespace KVG {

// The triangles of a cut cell, clockwise in (u, v) with v up.
using RationalTriangle2 = ExactTriangle2;

// (X/W, Y/W) at the widths of a centroid; W > 0 and in lowest terms once
// normalised.
struct WideRationalPoint {
    Fine224 X;
    Fine224 Y;
    Fine192 W;
};

// Lowest terms with den > 0: 0/d gives 0/1; 0/0 throws KVS::EDivisionByZero;
// a negative den is made positive first.
void RationalReduce(RationalValue& value);

// W made positive (X and Y following its sign), then lowest terms.
// KVS::EDivisionByZero when all three are zero.
WideRationalPoint WidePointNormalize(const Fine224& X, const Fine224& Y, const Fine192& W);

// The exact centroid of t, normalised.
WideRationalPoint TriangleCentroid(const RationalTriangle2& t);

// The clipping of one integer segment start + s·direction to a convex
// clockwise polygon, one edge at a time; [lower, upper] is the part of the
// parameter range inside every edge applied so far.
struct SegmentClipState {
    IntSegment2 segment;
    IntPoint2 direction;  // end - start
    RationalValue lower;
    RationalValue upper;
};

// The state for s in [0, 1] of segment; KVG::EFineOverflow when its
// direction does not fit int32.
SegmentClipState SegmentClipStart(const IntSegment2& segment);

// One Cyrus-Beck step against the directed edge e0 -> e1 (interior on its
// right): a bound tightens by the parameter where the segment meets the
// edge's line; an edge parallel to the segment changes nothing when the
// segment lies on its inner side or on it, and empties the clip when it lies
// outside.
void IntersectSegmentExact(SegmentClipState& state, IntPoint2 e0, IntPoint2 e1);

// The interval of the clip is empty.
bool ClipIsEmpty(const SegmentClipState& state);

// The point start + t·direction of the clipped segment, reduced.
RationalPoint2 ClipPointAt(const SegmentClipState& state, const RationalValue& t);

// Appends the part of segment inside the closed triangle t (its corners in
// order, interior on the right of each edge) to out: a single point when the
// segment only touches it, nothing when it misses.
void AppendSegmentInTriangle(const IntSegment2& segment, const IntTriangle2& t, ExactSegmentArray& out);

// Closed tests for a clockwise triangle: true when p lies on no edge's left
// side, so the boundary counts as inside.
bool FineTriangleContainsPoint(const RationalTriangle2& t, IntPoint2 p);
bool WideTriangleContainsPoint(const RationalTriangle2& t, const WideRationalPoint& p);

// The parameters t0 <= t1 of the part of a -> b inside the clockwise convex
// quadrilateral q[0..3] (doubles; the caller drops the segment when t0 >= t1).
// A segment parallel to an edge and outside it gives t0 > t1.
struct ClipInterval {
    double t0;
    double t1;
};
ClipInterval ClipSegmentToQuad(const double segment[4], const double quad[8]);

} // namespace KVG
