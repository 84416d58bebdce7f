// The exact common point of three triangles: the meeting point of their
// three planes when it lies in all three closed triangles.
#pragma once

#include <cstdint>

#include "base/FineKernels.h"

namespace KVG {

struct TriplePointResult {
    ExactPoint3 point;  // meaningful only when found
    uint8_t found;
};

// Found when the three planes meet in one point that lies in every closed
// triangle (edges and vertices count); the point is reduced with W > 0, so
// the result does not depend on the order of the triangles. Parallel planes,
// planes through one line and triangles without area give found = 0.
TriplePointResult TriangleTriplePoint(const IntTriangle3& A, const IntTriangle3& B, const IntTriangle3& C);

} // namespace KVG
