// The steps of the conforming re-triangulation of a planar facet that rest on
// the exact fault predicates: the visibility of a hull edge, Bowyer-Watson
// insertion of a loop vertex into co-circular groups, the walk that collects
// the triangles a loop edge crosses, the ordering of the resulting cavity into
// two chains and the triangulation of each chain against its base edge.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultRecords.h"

namespace KVG {

struct IntHullEdge {
    IntPoint3 from;
    IntPoint3 to;
};

// P sees the hull edge A→B from outside about the normal n: strictly on the
// outer side of its line, or on the line outside the closed edge.
// KVG::EFineOverflow.
bool EdgeVisibleFromPoint(const IntNormal3& n, const IntHullEdge& edge, const IntPoint3& p);

// The first triangle of the list that has e reversed, INT_MAX when none.
int32_t FindReverseEdgeTriangle(const ExactTriangleArray& triangles, const ExactEdge& e);

// Inserts P: every group whose first triangle has P inside or on its
// circumsphere (last group first) leaves the list, its edges toggled into the
// cavity; cavity edges whose line holds P are dropped; the rest make the fan
// (start, end, P) in runs of one circumcentre, each run a new group. The
// cavity is left empty. KVS::ERange for a group range outside the list.
void InsertFacetVertex(ExactTriangleArray& triangles, KVS::DynArray<KVS::IntPair>& groups, ExactEdgeArray& cavity,
                       const ExactPoint3& p);
// The same with the circumsphere of every group's first triangle kept in
// `terms`, one per group in group order, so that no circle is computed again
// for each point. `terms` must match `groups` (KVS::ERange otherwise).
void InsertFacetVertex(ExactTriangleArray& triangles, KVS::DynArray<KVS::IntPair>& groups,
                       KVS::DynArray<CircumsphereTerms>& terms, ExactEdgeArray& cavity, const ExactPoint3& p);

// Removes the triangles that loop edge E = loops[loop][edge] crosses, from the
// triangle at `index` (given as `rotated`, E crossing its edge V1→V2) to the
// one with E's end as a vertex, their edges and flags toggled into the
// recovery cavity. KVS::EInternal when no neighbour lies across a crossed
// edge.
void CollectCrossedTriangles(ExactTriangleArray& triangles, FlaggedExactEdgeArray& cavity,
                             const KVS::DynArray<FacetLoop>& loops, int32_t loop, int32_t edge, int32_t index,
                             const ExactTriangle& rotated);

// Orders the recovery cavity of edge E into the chain from E's start to E's
// end (positions 0 … w, w returned) followed by the chain back to E's start.
// KVS::EInternal when the cavity is not such a closed chain (no edge starts at
// E's start, or a chain breaks off before it arrives).
int32_t OrderRecoveryCavity(FlaggedExactEdgeArray& cavity, const FlaggedExactEdge& e);

// Triangulates the polygon of chain positions lo … hi closed by its base edge
// (T → S, flag f): the chain vertex nearest the base's line makes a triangle
// with it and both sides are filled the same way. An explicit stack keeps
// the depth off the call stack. KVS::EInternal when consecutive chain edges
// do not meet.
void TriangulateCavityChain(ExactTriangleArray& triangles, const FlaggedExactEdgeArray& chain, int32_t lo, int32_t hi,
                            uint8_t f);

// Makes loop edge E = loops[loop][edge] a side of the triangulation: a
// triangle with E as its side V0→V1 gets E's flag there; otherwise the
// triangles E crosses are removed and both sides of E re-triangulated, the
// triangle on E's left carrying its flag. KVS::EInternal when the cavity does
// not close into the two chains; KVG::EFineOverflow.
void RecoverLoopEdge(ExactTriangleArray& triangles, FlaggedExactEdgeArray& cavity,
                     const KVS::DynArray<FacetLoop>& loops, int32_t loop, int32_t edge);

// The triangles of one planar facet rebuilt so that every edge of its loops
// loops.items[loopRange.first … loopRange.second - 1] is a triangle edge, the
// triangle on a loop edge's left carrying its flag there: Delaunay ear
// clipping of the convex hull of the facet's vertices, Bowyer-Watson
// insertion of every loop vertex, then each loop edge forced in. All in the
// facet's plane, oriented by its first triangle's normal. Fills `result`
// (its old content freed first); a facet without triangles gives none.
// KVS::EInternal for a degenerate facet (a zero normal, a hull pass that
// clips no ear, a cavity that does not close) or loops without triangles;
// KVS::ERange for a loop range outside the list; KVG::EFineOverflow.
KVS::Array<ExactTriangle>& RetriangulateFacet(KVS::Array<ExactTriangle>& result,
                                              const KVS::ArraySlice<const IntTriangle3>& facet,
                                              const KVS::DynArray<FacetLoop>& loops, KVS::IntPair loopRange);

} // namespace KVG
