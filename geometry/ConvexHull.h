// One step of the incremental convex hull that the exact solid-against-
// triangle tests grow: the hull of the differences (corner of the solid minus
// a vertex of the triangle), held as convex face polygons in fixed-capacity
// lists on the caller's stack. The solids touch exactly when the origin lies
// in the final hull; AddPoint answers as soon as the part of the hull that a
// new point adds holds the origin.
//
// Faces are counter-clockwise seen from outside (the normal of their first
// three points points out) and hold their own copies of their corners; the
// face ranges follow one another through the point list. Capacities are
// fixed per instance: exceeding one throws KVS::EOverflow, a malformed face
// range KVS::ERange, an in-plane face without a kept edge KVS::EInternal.
#pragma once

#include <cstdint>

#include "base/Exceptions.h"
#include "base/FineKernels.h"
#include "geometry/ExactOps.h"

namespace KVG {

struct FaceRange {
    int16_t start;
    int16_t end;
};

struct EdgeRecord {
    IntPoint3 a;
    IntPoint3 b;
};

struct PointSlice {
    int16_t begin;
    int16_t end;
    const IntPoint3* items;
};

// items[start + k] = slice element k for k < end - start.
void CopyPointSlice(IntPoint3* items, int16_t start, int16_t end, const PointSlice& slice);

// P, lying in the plane of a face with outward normal n, is beyond the
// directed edge a -> b (indices into the point list): strictly outside the
// edge's side, or on its line outside the closed segment.
struct BeyondContext {
    const IntPoint3* points;
    IntPoint3 P;
    Int64Vec3 n;
};
bool IsBeyondPolygonEdge(const BeyondContext& context, int16_t a, int16_t b);

template <int16_t CP>
struct HullPointList {
    int16_t count = 0;
    IntPoint3 items[CP];

    // Replaces removeCount points from start by insertCount points of the
    // slice; returns start. KVS::ERange for a range outside the list,
    // KVS::EOverflow (list unchanged) when it would pass CP points.
    static int16_t Splice(HullPointList& points, int16_t start, int16_t removeCount, const PointSlice& slice,
                          int16_t insertCount)
    {
        if (insertCount < 0 || start < 0 || start > points.count || removeCount < 0 ||
            removeCount > points.count || start > points.count - removeCount)
            throw KVS::ERange();
        const int tail = points.count - start - removeCount;
        if (removeCount > insertCount) {
            for (int i = 0; i < tail; ++i)
                points.items[start + insertCount + i] = points.items[start + removeCount + i];
            points.count = int16_t(points.count - (removeCount - insertCount));
        } else if (removeCount < insertCount) {
            const int g = insertCount - removeCount;
            if (g > CP || points.count > CP - g)
                throw KVS::EOverflow();
            for (int i = tail - 1; i >= 0; --i)
                points.items[start + insertCount + i] = points.items[start + removeCount + i];
            points.count = int16_t(points.count + g);
        }
        CopyPointSlice(points.items, start, int16_t(start + insertCount), slice);
        return start;
    }
};

template <int16_t CF>
struct HullFaceList {
    int16_t count = 0;
    FaceRange items[CF];
};

template <int16_t CH>
struct HorizonList {
    int16_t count = 0;
    EdgeRecord items[CH];

    // Removes the last listed reverse (b, a) of the edge, or appends (a, b).
    void Toggle(const IntPoint3& a, const IntPoint3& b)
    {
        for (int i = count - 1; i >= 0; --i) {
            if (items[i].a == b && items[i].b == a) {
                for (int k = i; k + 1 < count; ++k)
                    items[k] = items[k + 1];
                --count;
                return;
            }
        }
        if (count >= CH)
            throw KVS::EOverflow();
        items[count++] = EdgeRecord{a, b};
    }
};

// The sign of the origin against the hull parts a step adds; shared by the
// instances so that the arithmetic is written once.
namespace HullDetail {
// ((a - P) × (b - P))·P: not negative when the origin lies on the side of the
// plane through P, a, b that the pyramid with apex P over the face occupies.
bool OriginBehindSide(const IntPoint3& P, const IntPoint3& a, const IntPoint3& b);
// The outward normal of a face from its first three points.
Int64Vec3 FaceNormal(const IntPoint3& v0, const IntPoint3& v1, const IntPoint3& v2);
// n·(P - v0), the side of P against the face plane (96-bit).
Fine96 FaceSide(const Int64Vec3& n, const IntPoint3& v0, const IntPoint3& P);
// n·v0 <= 0: the origin is on the outer side of the face plane or on it.
bool OriginOutsideFacePlane(const Int64Vec3& n, const IntPoint3& v0);
} // namespace HullDetail

template <int16_t CP, int16_t CF, int16_t CH>
struct HullPolyhedron {
    using PointList = HullPointList<CP>;
    using FaceList = HullFaceList<CF>;

    PointList points;
    FaceList faces;

    // Adds P. True: the origin lies in the part of the hull that P adds (the
    // lists are then part-way through the update and are not used again).
    // False: the lists hold the hull of the old hull and P.
    bool AddPoint(const IntPoint3& P)
    {
        HorizonList<CH> horizon;
        for (int f = faces.count - 1; f >= 0; --f) {
            const int s = faces.items[f].start;
            const int e = faces.items[f].end;
            if (s < 0 || e > points.count || s >= e)
                throw KVS::ERange();
            if (e - s < 3)
                throw KVS::EInternal();
            const IntPoint3* V = points.items;
            const Int64Vec3 n = HullDetail::FaceNormal(V[s], V[s + 1], V[s + 2]);
            const Fine96 sigma = HullDetail::FaceSide(n, V[s], P);
            if (sigma.IsPositive()) {
                bool inside = HullDetail::OriginBehindSide(P, V[e - 1], V[s]);
                for (int k = s; inside && k <= e - 2; ++k)
                    inside = HullDetail::OriginBehindSide(P, V[k], V[k + 1]);
                if (inside && HullDetail::OriginOutsideFacePlane(n, V[s]))
                    return true;
                for (int k = s; k <= e - 2; ++k)
                    horizon.Toggle(V[k], V[k + 1]);
                horizon.Toggle(V[e - 1], V[s]);
                RemoveFace(f);
            } else if (sigma.IsZero()) {
                GrowInPlane(f, P, n, horizon);
            }
        }
        for (int i = 0; i < horizon.count; ++i) {
            if (points.count > CP - 3 || faces.count >= CF)
                throw KVS::EOverflow();
            const int16_t start = points.count;
            points.items[points.count++] = horizon.items[i].a;
            points.items[points.count++] = horizon.items[i].b;
            points.items[points.count++] = P;
            faces.items[faces.count++] = FaceRange{start, int16_t(start + 3)};
        }
        return false;
    }

private:
    void RemoveFace(int f)
    {
        const int s = faces.items[f].start;
        const int e = faces.items[f].end;
        const PointSlice none{0, 0, points.items};
        HullPointList<CP>::Splice(points, int16_t(s), int16_t(e - s), none, 0);
        for (int g = f; g + 1 < faces.count; ++g) {
            faces.items[g].start = int16_t(faces.items[g + 1].start - (e - s));
            faces.items[g].end = int16_t(faces.items[g + 1].end - (e - s));
        }
        --faces.count;
    }

    void GrowInPlane(int f, const IntPoint3& P, const Int64Vec3& n, HorizonList<CH>& horizon)
    {
        const int s = faces.items[f].start;
        const int e = faces.items[f].end;
        const IntPoint3* V = points.items;
        const BeyondContext context{points.items, P, n};
        const auto beyond = [&](int a, int b) { return IsBeyondPolygonEdge(context, int16_t(a), int16_t(b)); };
        IntPoint3 polygon[CH];
        int length = 0;
        const auto put = [&](const IntPoint3& p) {
            if (length >= CH)
                throw KVS::EOverflow();
            polygon[length++] = p;
        };
        if (!beyond(e - 1, s)) {
            int first = -1, last = -1;
            for (int k = s + 1; k <= e - 1; ++k) {
                if (beyond(k - 1, k)) {
                    horizon.Toggle(V[k - 1], V[k]);
                    if (first < 0)
                        first = k;
                    last = k;
                }
            }
            if (first < 0)
                return;
            for (int k = s; k <= first - 1; ++k)
                put(V[k]);
            put(P);
            for (int k = last; k <= e - 1; ++k)
                put(V[k]);
        } else {
            horizon.Toggle(V[e - 1], V[s]);
            if (e - s < 2)
                throw KVS::EInternal();
            int lo = -1, hi = -1;
            for (int k = s + 1; k <= e - 1; ++k) {
                if (beyond(k - 1, k)) {
                    horizon.Toggle(V[k - 1], V[k]);
                } else {
                    if (lo < 0)
                        lo = k - 1;
                    hi = k;
                }
            }
            if (lo < 0)
                throw KVS::EInternal();
            for (int k = lo; k <= hi; ++k)
                put(V[k]);
            put(P);
        }
        const PointSlice slice{0, int16_t(length), polygon};
        HullPointList<CP>::Splice(points, int16_t(s), int16_t(e - s), slice, int16_t(length));
        const int delta = length - (e - s);
        faces.items[f].end = int16_t(faces.items[f].end + delta);
        for (int g = f + 1; g < faces.count; ++g) {
            faces.items[g].start = int16_t(faces.items[g].start + delta);
            faces.items[g].end = int16_t(faces.items[g].end + delta);
        }
    }
};

// The two instances: a tetrahedron against a triangle (4 triangles to start
// with) and a box against a triangle (6 quadrilaterals).
using TetrahedronHull = HullPolyhedron<60, 20, 30>;
using BoxHull = HullPolyhedron<132, 44, 66>;

} // namespace KVG
