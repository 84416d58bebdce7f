// Exact circle predicates on integer triangles of the fine grid. They answer
// the same for either orientation of the triangle. Every coordinate
// difference must fit in 32 bits (KVS::ERange otherwise); a circle term that
// leaves its width throws KVG::EFineOverflow (edges of about 2^30 or more).
// The point-in-triangle tests and the circumcentre are members of
// IntTriangle2 (base/FineKernels.h).
#pragma once

#include "base/FineKernels.h"

namespace KVG {

// q inside or on the circumscribed circle. A degenerate triangle accepts
// every point.
bool InCircumcircleVariantA(const IntTriangle2& t, IntPoint2 q);
// q strictly inside. A degenerate triangle accepts none.
bool InCircumcircleVariantB(const IntTriangle2& t, IntPoint2 q);
// All three vertices of u lie exactly on the circumscribed circle of t
// (all three are evaluated before answering).
bool SharesCircumcircle(const IntTriangle2& t, const IntTriangle2& u);
// The same test under the name the triangulations use.
bool TrianglesCocircular(const IntTriangle2& t, const IntTriangle2& u);

} // namespace KVG
