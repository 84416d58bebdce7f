// Exact 3D predicates on integer points of one fine grid: point in
// tetrahedron, tetrahedron against triangle, point against the circumscribed
// sphere of a tetrahedron and against the circumcircle of a 3D triangle, the
// circumcentre of a tetrahedron, co-sphericity, and the offset from a point
// to the nearest point of a segment. Coordinate differences are 32-bit
// (KVG::EFineOverflow when one does not fit); every checked step that leaves
// its width throws KVG::EFineOverflow instead of answering.
#pragma once

#include "base/FineKernels.h"
#include "geometry/ConvexHull.h"
#include "geometry/RationalPoints.h"

namespace KVG {

struct IntSegment3 {
    IntPoint3 a;
    IntPoint3 b;

    // The vector from p to the point of the closed segment nearest to p, in
    // lowest terms with W > 0. KVS::EDivisionByZero for a segment of length 0.
    RationalPoint3N96 NearestOffset(const IntPoint3& p) const;
};

// det = ((v1 - v0) × (v2 - v0))·(v3 - v0); the containment and intersection
// tests take negatively oriented tetrahedra (det < 0), the sphere operations
// either orientation.
struct IntTetrahedron {
    IntPoint3 v0, v1, v2, v3;

    // Closed and open containment; a positively oriented tetrahedron holds no
    // point.
    bool ContainsPoint(const IntPoint3& p) const;
    bool ContainsPointStrictly(const IntPoint3& p) const;
    // The closed tetrahedron and the closed triangle share a point. The hull
    // growth needs outward faces: a tetrahedron that is not negatively
    // oriented throws KVS::EParam (once the vertex tests found nothing).
    bool IntersectsTriangle(const IntTriangle3& t) const;
    // The four faces (v0 v1 v2), (v3 v1 v0), (v3 v2 v1), (v3 v0 v2) translated
    // by -v: counter-clockwise from outside for a negative orientation.
    TetrahedronHull StartHull(const IntPoint3& v) const;
    // Inside or on the circumscribed sphere.
    bool InCircumsphere(const IntPoint3& p) const;
    // Rounded toward zero; KVS::EDivisionByZero for coplanar vertices,
    // KVG::EFineOverflow outside int32.
    IntPoint3 Circumcentre() const;
    // All four vertices of u lie exactly on the receiver's sphere.
    bool SharesCircumsphere(const IntTetrahedron& u) const;
    // The orientation determinant (96-bit).
    Fine96 Orientation() const;
};

// q strictly inside the sphere centred at the triangle's circumcentre with
// its circumradius (strictly inside the circumcircle for q in the plane). The
// member the kernels name IntTriangle3::InCircumcircleStrictly.
bool InCircumcircleStrictly(const IntTriangle3& t, const IntPoint3& q);

} // namespace KVG
