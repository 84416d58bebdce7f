// Cutting the facets of one fault along the lines where the other faults of a
// network cross it: every triangle of the fault is crossed with every
// triangle of every other fault, the crossing segments are split where a
// third fault passes and kept only where they lie on the other fault's
// trimmed surface, and each facet's edges are traced into closed loops.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "geometry/Crossings.h"

namespace KVG {

// A closed box of a triangle or of an exact point in fine units. Boxes of
// exact points are widened by one unit each way, so that they hold the point
// whatever the truncation of its coordinates.
struct CutBox {
    int64_t minX, minY, minZ;
    int64_t maxX, maxY, maxZ;

    static CutBox Everything() noexcept;
    static CutBox Of(const IntTriangle3& t) noexcept;
    static CutBox Of(const ExactPoint3& p) noexcept;
    // The box of a trimmed triangle; every point for a triangle without
    // area, since the closed triangle tests hold every point in one.
    static CutBox Of(const PlainExactTriangle& t);
    bool Meets(const CutBox& other) const noexcept;
    CutBox Common(const CutBox& other) const noexcept;
    CutBox Joined(const CutBox& other) const noexcept;
};

// The boxes of every triangle of the faults a cut reads, source and trimmed,
// so that the pairs whose boxes are apart are never handed to the exact
// tests: a crossing point lies in both closed triangles, a triple point in
// all three, and a point a trimmed triangle contains in its box. Rejection
// therefore changes no result.
struct FaultCutBoxes {
    KVS::Array<KVS::Array<CutBox>> source;
    KVS::Array<KVS::Array<CutBox>> trimmed;

    FaultCutBoxes() = default;
    FaultCutBoxes(const FaultCutBoxes&) = delete;
    FaultCutBoxes& operator=(const FaultCutBoxes&) = delete;
    ~FaultCutBoxes();
    // Boxes of source faults 0 … sourceCount - 1 and trimmed faults
    // 0 … trimmedCount - 1. KVG::EFineOverflow, KVS::EOutOfMemory.
    void Build(const SourceFault* sourceFaults, int32_t sourceCount, const TrimmedFault* trimmedFaults,
               int32_t trimmedCount);
    void Clear() noexcept;
};

// The state of cutting triangle t of fault a by triangle u of fault j.
struct FaultCutContext {
    const SourceFault* sourceFaults;
    const TrimmedFault* trimmedFaults;
    int32_t faultCount;  // the faults that cut: 0 … faultCount - 1, a excluded
    int32_t a;
    int32_t j;
    int32_t t;
    int32_t u;
    FlaggedExactEdgeArray* triangleEdges;
    ExactEdgeArray* pieces;
    const FaultCutBoxes* boxes;  // null: every pair goes to the exact tests
};

// Adds the crossing of triangles t and u to the triangle edge list: a
// touching point on fault j's trimmed surface splits the edge it lies inside;
// a segment, split at the triple points of the third faults, adds each piece
// whose midpoint lies on fault j's trimmed surface in both directions with
// flag 1 (or flags the edges already there), splitting the edges its ends
// lie inside. The piece list is left empty. KVS::ERange for a triangle index
// outside its fault; KVG::EFineOverflow.
void InsertCutSegment(FaultCutContext& context, const TrianglePairSegment& segment);

enum class BoxRejection : uint8_t { Off, On };

// The closed loops of every facet of source fault a cut by source faults
// 0 … trimmedCount - 1 other than a, the cut lines kept where they lie on the
// trimmed faults, loop edges flagged 1 on cut lines. Fills `result` (its old
// content freed first). KVS::EInternal for counts out of order
// (sourceCount < trimmedCount, trimmedCount < a, a not a source fault) and
// for facets that do not trace into loops (a zero normal, an open chain);
// KVS::ERange for a facet range outside its fault; KVG::EFineOverflow.
// Without box rejection every triangle pair goes to the exact tests; the
// loops are the same either way.
FacetLoops& CutFaultFacets(FacetLoops& result, int32_t a, const SourceFault* sourceFaults, int32_t sourceCount,
                           const TrimmedFault* trimmedFaults, int32_t trimmedCount,
                           BoxRejection rejection = BoxRejection::On);

} // namespace KVG
