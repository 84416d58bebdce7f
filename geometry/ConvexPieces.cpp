/*
 * Answers containment for pieces given as plane ranges and decides exactly whether a box meets a
 * triangle. Piece queries walk the planes from first up to end and stop at the first plane that
 * settles the answer. For a triangle, StartHull gives the hull of box minus A, and
 * IntersectsTriangle adds the box corners minus B and minus C until AddPoint reports true.
 */
#include "geometry/ConvexPieces.h"

#include "geometry/ConvexHull.h"

namespace KVG {

bool ConvexPiece::ContainsPoint(const IntPoint3& p) const
{
    for (int32_t i = first; i < end; ++i) {
        if (PlaneExcessInt(planes[i], p).IsPositive())
            return false;
    }
    return true;
}

bool ConvexPiece::ContainsExactPoint(const ExactPoint3& P) const
{
    const FineVec3<7> X = Numerators(P);
    // A positive excess means outside only while P.W is positive; a negative W would reverse the
    // test.
    for (int32_t i = first; i < end; ++i) {
        if (PlaneExcess(planes[i], X, P.W).IsPositive())
            return false;
    }
    return true;
}

bool ConvexPiece::HasPlane(const PiecePlane& plane) const
{
    for (int32_t i = first; i < end; ++i) {
        if (SamePlane(planes[i], plane))
            return true;
    }
    return false;
}

bool IntBox3::ContainsPoint(const IntPoint3& p) const
{
    return minX <= p.x && p.x <= maxX && minY <= p.y && p.y <= maxY && minZ <= p.z && p.z <= maxZ;
}

namespace {

IntPoint3 Minus(const IntPoint3& c, const IntPoint3& v)
{
    return IntPoint3{FineDiff32(c.x, v.x), FineDiff32(c.y, v.y), FineDiff32(c.z, v.z)};
}

} // namespace

BoxHull IntBox3::StartHull(const IntPoint3& v) const
{
    const int32_t x0 = minX, y0 = minY, z0 = minZ, x1 = maxX, y1 = maxY, z1 = maxZ;
    const IntPoint3 faces[24] = {
        {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0},  // z = z0
        {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1},  // z = z1
        {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0},  // x = x0
        {x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1},  // x = x1
        {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1},  // y = y0
        {x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1},  // y = y1
    };
    BoxHull hull;
    for (int i = 0; i < 24; ++i)
        hull.points.items[i] = Minus(faces[i], v);
    hull.points.count = 24;
    // Each face has its own four points, so every corner is stored three times; face 2 (x = x0) is
    // the range 8 to 12, end excluded.
    for (int f = 0; f < 6; ++f)
        hull.faces.items[f] = FaceRange{int16_t(4 * f), int16_t(4 * f + 4)};
    hull.faces.count = 6;
    return hull;
}

bool IntBox3::IntersectsTriangle(const IntTriangle3& t) const
{
    // A flat box that holds a vertex answers true here, before the volume check can throw. Once A
    // is known to be outside, the origin is outside the starting hull too.
    if (ContainsPoint(t.A) || ContainsPoint(t.B) || ContainsPoint(t.C))
        return true;
    if (minX >= maxX || minY >= maxY || minZ >= maxZ)
        throw KVS::EParam();
    BoxHull hull = StartHull(t.A);
    const int32_t x0 = minX, y0 = minY, z0 = minZ, x1 = maxX, y1 = maxY, z1 = maxZ;
    const IntPoint3 corners[8] = {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0},
                                  {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}};
    // With a box of 0..2 on each axis and A = (5, 1, 1) the hull starts at x from -5 to -3; B =
    // (-5, 1, 1) adds corners at x = 5 and 7, and the origin is then covered.
    for (const IntPoint3& v : {t.B, t.C}) {
        for (const IntPoint3& c : corners) {
            if (hull.AddPoint(Minus(c, v)))
                return true;
        }
    }
    return false;
}

} // namespace KVG
