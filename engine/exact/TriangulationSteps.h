// The searches behind the polygon triangulation, for the tests that compare
// them. Every choice makes the same triangles in the same order:
//
//   Indexed      what TriangulatePolygonsOnGrid and TriangulateAreaPolygons
//                run: the hull kept ordered, ears queued, the mesh indexed;
//                should an index meet what no triangulation holds, the
//                plain searches take over
//   IndexedOnly  the same without the plain searches to fall back on: what
//                made them needed fails with KVS::EInternal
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

} // namespace KVG
