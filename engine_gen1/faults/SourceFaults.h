// The builders between a network's input and its exact stages: a fault's two
// rows of world points become a source fault of coplanar facets in fine
// units, and intersected exact faults become node-indexed triangles over one
// shared vertex table.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "engine_gen1/faults/TsroGridMetric.h"

namespace KVG {

// A world point of a fault in fine units, each coordinate truncated toward
// zero. A NaN or a coordinate outside int32 is refused with
// KVG::EFineOverflow rather than wrapped into a wrong node.
IntPoint3 FaultNodeToFine(const TsroGridMetric& metric, WorldPoint3F p);

// Two triangles (d, b, a) and (a, c, d) per cell of the table, cells row by
// row, with a, b the cell's nodes of row j - 1 and c, d those of row j.
// KVS::EOverflow when the triangle count leaves int32.
KVS::Array<IntTriangle3> SourceFaultTriangles(const WorldPointTable& table, const TsroGridMetric& metric);

// Orders the triangles into runs of coplanar ones in place: each run starts
// with the first triangle not yet taken and collects every later triangle in
// its plane, exchanged forward in order. A degenerate first triangle collects
// every triangle after it. Returns the runs as {first, end}.
KVS::DynArray<KVS::IntPair> GroupCoplanarTriangles(IntTriangle3* triangles, int32_t count);

// The source fault of fault `index` (counted from the slice's first element):
// empty for a table without rows or columns. KVS::ERange for an index outside
// the slice.
SourceFault BuildSourceFault(const KVS::ArraySlice<const FaultRows>& faults, const TsroGridMetric& metric,
                             int32_t index);

// Node-indexed triangles of trimmed fault `index` over the shared vertex
// table: vertices taken V2, V1, V0, converted by ToIntPoint, looked up from
// the table's first entry and appended when new. The groups are copied.
// Fills `out` (its old content freed first).
void IndexFaultTriangles(const KVS::ArraySlice<const TrimmedFault>& faults, int32_t index,
                         KVS::DynArray<IntPoint3>& vertices, IndexedFault& out);

template <class Ref>
struct TriangleRefs {
    Ref r[3];
};

// Item k: the references of the three nodes of triangle k. KVS::ERange for a
// node index outside the table.
template <class Ref>
void TriangleVertexRefs(const IndexedFault& fault, const Ref* references, int32_t referenceCount,
                        KVS::Array<TriangleRefs<Ref>>& out)
{
    KVS::AssignGenerated(out, fault.itemCount, [&](TriangleRefs<Ref>* slot, int32_t k) {
        const IndexTriangle& t = fault.items[k];
        for (int32_t i : {t.a, t.b, t.c}) {
            if (i < 0 || i >= referenceCount)
                throw KVS::ERange();
        }
        ::new (static_cast<void*>(slot)) TriangleRefs<Ref>{{references[t.a], references[t.b], references[t.c]}};
    });
}

// Item k: the coordinates of the three nodes of triangle k; groups copied.
// KVS::ERange for a node index outside the table.
void TriangleVertexCoords(const IndexedFault& fault, const KVS::DynArray<IntPoint3>& vertices, SourceFault& out);

// Appends the edges P0→P1, ..., P(m-2)→P(m-1), P(m-1)→P0 of a convex polygon
// after checking that it turns left about the normal of `normalOf` at every
// inner vertex (KVS::EInternal at a right turn). Returns the index of the last
// edge appended, or m when m <= 0 (nothing appended).
int32_t AppendConvexPolygonEdges(ExactEdgeArray& edges, const IntTriangle3& normalOf,
                                 const KVS::DynArray<ExactPoint3>& polygon);

} // namespace KVG
