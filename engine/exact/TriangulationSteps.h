// The searches behind the polygon triangulation, for the tests that compare
// them. Every choice makes the same triangles in the same order, but for
// the spread order of Indexed below:
//
//   Indexed      what TriangulatePolygonsOnGrid and TriangulateAreaPolygons
//                run: the hull kept ordered, ears queued, the mesh indexed;
//                should an index meet what no triangulation holds, the
//                plain searches take over. Where the points inserted in the
//                pieces' order carve more triangles than a limit allows (a
//                star's inner points each lie in the circles of thin
//                triangles across the ring: the work grows with the square
//                of the ring), the points go in once each, spread over the
//                plane: the same triangles where no four points share an
//                empty circle, in another order and turn
//   IndexedOnly  the same, always in the pieces' order and without the
//                plain searches to fall back on: what made them needed
//                fails with KVS::EInternal
//   Plain        every search linear, as the steps were first written
#pragma once

#include "base/Array.h"
#include "engine/exact/ExactContainers.h"

namespace KVG {

enum class TriangulationSteps { Indexed, IndexedOnly, Plain };

KVS::Array<ExactTriangle2> TriangulatePolygonsOnGrid(const KVS::ArraySlice<IntSegment2>& segments,
                                                     TriangulationSteps steps);
KVS::Array<IntTriangle2> TriangulateAreaPolygons(const KVS::ArraySlice<IntSegment2>& segments,
                                                 TriangulationSteps steps);

// AddHullPoint for points added one after the other to one hull, the same
// edges in the same order: the touched edges are looked for next to the last
// change first, and a point inside a triangle of hull vertices there is
// passed over; elsewhere, and for coordinates of 2^30 and more, the linear
// scans of AddHullPoint decide.
class HullWalk {
public:
    explicit HullWalk(KVS::DynArray<IntSegment2>& hull);
    void Add(IntPoint2 p);

private:
    static bool Small(IntPoint2 p);

    KVS::DynArray<IntSegment2>& hull_;
    int32_t hint_ = 0;
    bool small_ = true;
};

} // namespace KVG
