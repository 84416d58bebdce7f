// How densely a set of data points covers a grid surface's rectangle: the
// points, in fine units, are inserted one by one into an exact Delaunay
// triangulation of the rectangle, and the mean over the triangles that touch
// no empty corner of half their mean edge length is the default point
// spacing, in world units. Every geometric decision is exact; only the final
// lengths are floats.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "base/Owned.h"
#include "engine_gen1/faults/TsroGridMetric.h"

namespace KVG {

struct SpacingEdge {
    IntPoint2 from;
    IntPoint2 to;
};

namespace TriangleArray {
// Removes n triangles from index on (later ones move down) and returns index;
// KVS::ERange when index < 0, n < 0 or index + n passes the count.
int32_t EraseRange(KVS::DynArray<IntTriangle2>& triangles, int32_t index, int32_t n);
} // namespace TriangleArray

// The closed in-circle test of the insertion, answering exactly as
// InCircumcircleVariantA (geometry/PlanarPredicates.h): a rounded determinant
// decides when its error bound allows, the exact predicate otherwise.
bool SpacingInCircleOrOn(const IntTriangle2& t, IntPoint2 q);

class SpacingTriangulation {
public:
    SpacingTriangulation() = default;
    SpacingTriangulation(const SpacingTriangulation&) = delete;
    SpacingTriangulation& operator=(const SpacingTriangulation&) = delete;

    // The rectangle is the XY part of the surface's fine box, the map the
    // inverse map of its metric. Starts with the two triangles
    // ((xMin, yMin), (xMin, yMax), (xMax, yMin)) and
    // ((xMax, yMax), (xMax, yMin), (xMin, yMax)) in one co-circular group.
    void Init(const IntBox3& box, const TsroGridMetric& metric);

    // Points outside the rectangle are ignored; a corner only marks itself.
    // KVS::EOutOfMemory or KVS::EOverflow from the arrays leave the
    // triangulation unusable.
    void Insert(IntPoint2 point);

    // Half the mean edge length in world units of the triangles that touch no
    // unmarked corner (0 when there are none); then back to the state after
    // Init.
    float Mean();

    int32_t TriangleCount() const noexcept { return triangles_.count; }
    int32_t GroupCount() const noexcept { return groups_.count; }
    const IntTriangle2& Triangle(int32_t i) const noexcept { return triangles_.items[i]; }
    KVS::IntPair Group(int32_t i) const noexcept { return groups_.items[i]; }
    bool CornerMarked(int32_t corner) const noexcept { return marks_[corner] != 0; }

private:
    void Start();
    void Free() noexcept;
    IntPoint2 Corner(int32_t k) const noexcept;

    int32_t xMin_ = 0;
    int32_t yMin_ = 0;
    int32_t xMax_ = 0;
    int32_t yMax_ = 0;
    float toWorldScale_ = 0.0f;
    float toWorldTurn_ = 0.0f;
    float originX_ = 0.0f;
    float originY_ = 0.0f;
    float toWorldScaleZ_ = 0.0f;
    float originZ_ = 0.0f;
    // (xMin, yMin), (xMin, yMax), (xMax, yMax), (xMax, yMin).
    uint8_t marks_[4] = {0, 0, 0, 0};
    // Runs [first, second) of triangles that share one circumcircle.
    KVS::OwnedArray<KVS::IntPair> groups_;
    KVS::OwnedArray<IntTriangle2> triangles_;
    // The cavity boundary of one insertion; empty between calls.
    KVS::OwnedArray<SpacingEdge> edges_;
};

} // namespace KVG
