/*
 * Decides whether a triangle and a convex piece share an area by collecting distinct corners of
 * their common part until three are held. ContactSearch tries vertices, then edge crossings, then
 * plane pairs, and ContactPointSet drops repeats. TriangleEntersPiece then rules out a triangle
 * that merely lies in a face plane, while TrianglePlaneOrientation looks for exactly that case and
 * reports which way the triangle faces.
 */
#include "geometry/PieceContact.h"

#include "geometry/PieceArithmetic.h"

namespace KVG {

int32_t ContactPointSet::Add(const ExactPoint3& p)
{
    // A point already held gives back its index even when the set is full; only a fourth distinct
    // point throws. The searches below therefore stop as soon as count reaches 3.
    for (int32_t i = count - 1; i >= 0; --i) {
        if (SameExactPoint(points[i], p))
            return i;
    }
    if (count >= 3)
        throw KVS::EOverflow();
    points[count] = p;
    return count++;
}

int32_t ContactPointSet::AddFraction(ContactPointSet& set, const Fine224& X, const Fine224& Y, const Fine224& Z,
                                     const Fine192& W)
{
    return set.Add(ExactPoint3Make(X, Y, Z, W));
}

int32_t ContactPointSet::AddIntPoint(ContactPointSet& set, const IntPoint3& p)
{
    return set.Add(ExactPoint3FromInt(p));
}

namespace {

// The three-point search over the planes of a piece, with one face plane
// (or none) left out of every test and loop.
struct ContactSearch {
    const PiecePlane* planes;
    int32_t count;
    const PiecePlane* skip;
    const IntTriangle3& t;
    ContactPointSet& set;

    template <uint32_t N, uint32_t WN>
    bool Hold(const FineVec3<N>& X, const FineInt<WN>& W, const PiecePlane* a, const PiecePlane* b) const
    {
        const bool negative = W.IsNegative();
        for (int32_t i = 0; i < count; ++i) {
            const PiecePlane* p = &planes[i];
            // Besides the planes that define the point, skip is left out, so the piece is treated
            // as open across that face.
            if (p != a && p != b && p != skip && !PlaneHolds(*p, X, W, negative))
                return false;
        }
        return true;
    }

    bool AddVertex(const IntPoint3& v)
    {
        for (int32_t i = 0; i < count; ++i) {
            if (&planes[i] != skip && PlaneExcessInt(planes[i], v).IsPositive())
                return false;
        }
        ContactPointSet::AddIntPoint(set, v);
        // The result tells whether the search is finished, not whether v was added: false covers
        // both a vertex outside and a set still short of three.
        return set.count == 3;
    }

    bool AddEdgeCrossing(const PiecePlane* plane, const IntPoint3& a, const IntPoint3& b)
    {
        const EdgeCrossingPoint c = EdgeCrossing(*plane, a, b);
        if (!c.exists || !Hold(c.X, c.den, plane, nullptr))
            return false;
        FineVec3<7> X;
        c.X.Widen(X);
        ContactPointSet::AddFraction(set, X.x, X.y, X.z, FineWidened<6>(c.den));
        return set.count == 3;
    }

    bool AddPlanePairPoint(const PiecePlane* A, const PiecePlane* B, const Int64Vec3& N)
    {
        const PlanePairTrianglePoint c = PlanePairPoint(*A, *B, t, N);
        if (!c.exists || !Hold(c.X, c.D, A, B))
            return false;
        ContactPointSet::AddFraction(set, c.X.x, c.X.y, c.X.z, c.D);
        return set.count == 3;
    }

    // True as soon as three distinct common points are held.
    bool Run()
    {
        // For a triangle with area, each candidate is where two non-parallel boundary lines meet,
        // hence a corner of the convex common part. Three distinct corners cannot be collinear, so
        // three are enough to prove a shared area.
        if (AddVertex(t.A) || AddVertex(t.B) || AddVertex(t.C))
            return true;
        for (int32_t i = 0; i < count; ++i) {
            const PiecePlane* p = &planes[i];
            if (p == skip)
                continue;
            if (AddEdgeCrossing(p, t.A, t.B) || AddEdgeCrossing(p, t.B, t.C) || AddEdgeCrossing(p, t.C, t.A))
                return true;
        }
        // The normal is needed for plane pairs alone, so it is computed once the cheaper
        // candidates have failed to fill the set.
        const Int64Vec3 N = NormalVec(t.Normal());
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t j = i + 1; j < count; ++j) {
                if (&planes[i] == skip || &planes[j] == skip)
                    continue;
                if (AddPlanePairPoint(&planes[i], &planes[j], N))
                    return true;
            }
        }
        return false;
    }
};

// The three held points all lie on one plane of the piece.
bool OnOnePlane(const PiecePlane* planes, int32_t count, const ContactPointSet& set)
{
    // Reads three points unconditionally, so it may be called only after Run has returned true.
    for (int32_t i = 0; i < count; ++i) {
        bool all = true;
        for (int32_t k = 0; k < 3 && all; ++k)
            all = PlaneExcess(planes[i], Numerators(set.points[k]), set.points[k].W).IsZero();
        if (all)
            return true;
    }
    return false;
}

} // namespace

bool TriangleEntersPiece(const PieceSlice& piece, const IntTriangle3& t)
{
    // A triangle without area shares a segment at most, though its three
    // collinear vertices may all lie inside.
    const IntNormal3 n = t.Normal();
    if (n.nx == 0 && n.ny == 0 && n.nz == 0)
        return false;
    ContactPointSet set;
    const PiecePlane* planes = piece.items + piece.begin;
    const int32_t count = piece.end - piece.begin;
    ContactSearch search{planes, count, nullptr, t, set};
    if (!search.Run())
        return false;
    // Three non-collinear points on one face plane put the whole triangle in that plane, where it
    // touches the piece without passing through its inside.
    return !OnOnePlane(planes, count, set);
}

bool FaceContact::Test()
{
    // F takes the place of skip, so neither the tests nor the candidate loops use the face being
    // examined.
    ContactSearch search{piece.items + piece.begin, piece.end - piece.begin, F, triangle, set};
    return search.Run();
}

int TrianglePlaneOrientation(const PieceSlice& piece, const IntTriangle3& t)
{
    const IntNormal3 n = t.Normal();
    if (n.nx == 0 && n.ny == 0 && n.nz == 0)
        return 0;
    const PiecePlane* F = nullptr;
    for (int32_t i = piece.begin; i < piece.end && !F; ++i) {
        const PiecePlane& p = piece.items[i];
        // All three vertices must have zero excess, which puts the triangle in the plane of F; the
        // loop ends at the first such plane.
        if (PlaneExcessInt(p, t.A).IsZero() && PlaneExcessInt(p, t.B).IsZero() && PlaneExcessInt(p, t.C).IsZero())
            F = &p;
    }
    if (!F)
        return 0;
    ContactPointSet set;
    FaceContact contact{piece, t, F, set};
    // Lying in the plane of F is not enough, as the triangle may be beside the face or meet it in
    // an edge or a point; those cases give 0 as well.
    if (!contact.Test())
        return 0;
    Fine128 s;
    NormalVec(F->normal).Dot(s, NormalVec(n));
    // Both normals are perpendicular to the same plane and that of the triangle is not zero, so
    // the sign tells the facing: 1 for the same way as F, -1 for the opposite way.
    return s.IsNegative() ? -1 : 1;
}

} // namespace KVG
