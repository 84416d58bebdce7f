/*
 * Evaluates spatial predicates as signs of exact integer expressions, widening the numbers at each
 * product instead of rounding. The sphere queries share one set of terms and one power function,
 * so a query needs no division; only the circumcentre itself divides. Containment reduces to four
 * face determinants, and the triangle test falls back on growing a hull when no triangle vertex is
 * inside the tetrahedron. The segment query returns a reduced fraction.
 */
#include "geometry/SpatialPredicates.h"

#include "geometry/ConvexHull.h"
#include "geometry/ExactOps.h"

namespace KVG {

namespace {

Fine64 Dot32(const IntVec3& a, const IntVec3& b)
{
    Fine64 r;
    a.Dot(r, b);
    return r;
}

Fine96 Dot64By32(const Int64Vec3& a, const IntVec3& b)
{
    Fine96 r;
    a.Dot(r, b);
    return r;
}

// The circumsphere terms: det and N with the circumcentre N / (2 det).
struct SphereTerms {
    Fine96 det;
    FineVec3<4> N;
};

// Solves 2 e·O = A for the three edges by Cramer's rule, where A1 = e0·(v1 + v0) = |v1|² - |v0|².
// For (0,0,0), (2,0,0), (0,2,0), (0,0,2): A1 = 4, A2 = A3 = 0, det = 8 and N = (16,16,16), so the
// centre is (1,1,1).
SphereTerms Sphere(const IntTetrahedron& t)
{
    const IntVec3 e0 = IntDiff3(t.v1, t.v0), e1 = IntDiff3(t.v2, t.v1), e2 = IntDiff3(t.v3, t.v2);
    const Fine64 A1 = FineSum(Dot32(e0, IntVec(t.v1)), Dot32(e0, IntVec(t.v0)));
    const Fine64 A2 = FineSum(Dot32(e1, IntVec(t.v2)), Dot32(e1, IntVec(t.v1)));
    const Fine64 A3 = FineSum(Dot32(e2, IntVec(t.v3)), Dot32(e2, IntVec(t.v2)));
    const Int64Vec3 c01 = IntCross3(e0, e1), c12 = IntCross3(e1, e2), c20 = IntCross3(e2, e0);
    SphereTerms s;
    s.det = Dot64By32(c01, e2);
    FineVec3<4> t1, t2, t3;
    c12.Scale(t1, A1);
    c20.Scale(t2, A2);
    c01.Scale(t3, A3);
    FineVec3<4> sum;
    t1.Add128(sum, t2);
    sum.Add128(s.N, t3);
    return s;
}

// R = K·det - S with the sign of det·(|q - O|² - r²).
Fine160 SpherePower(const IntTetrahedron& t, const SphereTerms& s, const IntPoint3& q)
{
    const IntVec3 a = IntDiff3(q, t.v0);
    // K = |q|² - |v0|², and |q - O|² - r² equals K - 2 O·a. Multiplying by det turns 2 O into N.
    // In the example above q = (1,1,1) gives 3·8 - 48 = -24, which is inside.
    const Fine64 K = FineSum(Dot32(a, IntVec(q)), Dot32(a, IntVec(t.v0)));
    Fine160 S;
    s.N.Dot(S, a);
    return FineDifference(FineProduct(K, s.det), S);
}

// The offset must start at a point of the face's plane; its sign then tells the side.
Fine96 FaceValue(const IntPoint3& o, const IntPoint3& p, const IntPoint3& q, const IntVec3& offset)
{
    return Dot64By32(IntCross3(IntDiff3(p, o), IntDiff3(q, o)), offset);
}

// s0..s3 of the containment tests: none positive inside, all negative
// strictly inside, for a negatively oriented tetrahedron.
void ContainmentValues(const IntTetrahedron& t, const IntPoint3& p, Fine96 (&s)[4])
{
    // Two offsets are enough, since each of the four faces contains v0 or v3.
    const IntVec3 a = IntDiff3(p, t.v0), b = IntDiff3(p, t.v3);
    s[0] = FaceValue(t.v0, t.v1, t.v2, a);
    s[1] = FaceValue(t.v0, t.v3, t.v1, a);
    s[2] = FaceValue(t.v3, t.v2, t.v1, b);
    s[3] = FaceValue(t.v3, t.v0, t.v2, b);
}

} // namespace

bool IntTetrahedron::ContainsPoint(const IntPoint3& p) const
{
    Fine96 s[4];
    ContainmentValues(*this, p, s);
    return !s[0].IsPositive() && !s[1].IsPositive() && !s[2].IsPositive() && !s[3].IsPositive();
}

bool IntTetrahedron::ContainsPointStrictly(const IntPoint3& p) const
{
    Fine96 s[4];
    ContainmentValues(*this, p, s);
    return s[0].IsNegative() && s[1].IsNegative() && s[2].IsNegative() && s[3].IsNegative();
}

Fine96 IntTetrahedron::Orientation() const
{
    return FaceValue(v0, v1, v2, IntDiff3(v3, v0));
}

bool IntTetrahedron::IntersectsTriangle(const IntTriangle3& t) const
{
    if (ContainsPoint(t.A) || ContainsPoint(t.B) || ContainsPoint(t.C))
        return true;
    if (!Orientation().IsNegative())
        throw KVS::EParam();
    // The two bodies meet exactly when the origin lies in the hull of all differences c - u.
    // StartHull supplies the four differences for t.A, and the loop adds the eight for t.B and
    // t.C.
    const IntPoint3 v[4] = {v0, v1, v2, v3};
    const auto minus = [](const IntPoint3& c, const IntPoint3& u) {
        return IntPoint3{FineDiff32(c.x, u.x), FineDiff32(c.y, u.y), FineDiff32(c.z, u.z)};
    };
    TetrahedronHull hull = StartHull(t.A);
    for (const IntPoint3& u : {t.B, t.C}) {
        for (const IntPoint3& c : v) {
            if (hull.AddPoint(minus(c, u)))
                return true;
        }
    }
    return false;
}

TetrahedronHull IntTetrahedron::StartHull(const IntPoint3& u) const
{
    const IntPoint3 v[4] = {v0, v1, v2, v3};
    TetrahedronHull hull;
    // Each face owns three consecutive entries, so vertices are repeated; face 2, for example, is
    // entries 6 to 8, v3 v2 v1.
    const int order[12] = {0, 1, 2, 3, 1, 0, 3, 2, 1, 3, 0, 2};
    for (int i = 0; i < 12; ++i) {
        const IntPoint3& c = v[order[i]];
        hull.points.items[i] = IntPoint3{FineDiff32(c.x, u.x), FineDiff32(c.y, u.y), FineDiff32(c.z, u.z)};
    }
    hull.points.count = 12;
    for (int f = 0; f < 4; ++f)
        hull.faces.items[f] = FaceRange{int16_t(3 * f), int16_t(3 * f + 3)};
    hull.faces.count = 4;
    return hull;
}

bool IntTetrahedron::InCircumsphere(const IntPoint3& p) const
{
    const SphereTerms s = Sphere(*this);
    const Fine160 R = SpherePower(*this, s, p);
    // R carries the sign of det, so the comparison turns round for a negative orientation.
    return s.det.IsNegative() ? !R.IsNegative() : !R.IsPositive();
}

IntPoint3 IntTetrahedron::Circumcentre() const
{
    const SphereTerms s = Sphere(*this);
    const Fine128 D = FineProductInt32(s.det, 2);
    const Fine128 x = FineQuotient(s.N.x, D), y = FineQuotient(s.N.y, D), z = FineQuotient(s.N.z, D);
    // The range test has to precede the casts, which keep only h[0].
    if (x.NotInt32() || y.NotInt32() || z.NotInt32())
        ThrowFineOverflow();
    return IntPoint3{int32_t(x.h[0]), int32_t(y.h[0]), int32_t(z.h[0])};
}

bool IntTetrahedron::SharesCircumsphere(const IntTetrahedron& u) const
{
    const SphereTerms s = Sphere(*this);
    bool all = true;
    for (const IntPoint3& q : {u.v0, u.v1, u.v2, u.v3})
        all = SpherePower(*this, s, q).IsZero() && all;
    return all;
}

bool InCircumcircleStrictly(const IntTriangle3& t, const IntPoint3& q)
{
    const IntVec3 e0 = IntDiff3(t.B, t.A), e1 = IntDiff3(t.C, t.B), e2 = IntDiff3(t.A, t.C);
    const Fine64 D01 = Dot32(e0, e1), D12 = Dot32(e1, e2), D20 = Dot32(e2, e0);
    const Int64Vec3 n = IntCross3(e2, e0);
    Fine128 C2;
    n.Dot(C2, n);
    const Fine128 P1 = FineProduct(D12, D20), P2 = FineProduct(D20, D01), P3 = FineProduct(D01, D12);
    // Weights of the circumcentre at A, B and C; they add up to 2 C2, so the centre is M / (2 C2).
    // For (0,0,0), (2,0,0), (0,2,0) they are 0, 16, 16 with C2 = 16, giving (32,32,0) / 32 =
    // (1,1,0).
    const Fine128 w0 = FineSum(P1, P2), w1 = FineSum(P2, P3), w2 = FineSum(P3, P1);
    FineVec3<5> m0, m1, m2, M;
    IntVec(t.A).Scale(m0, w0);
    IntVec(t.B).Scale(m1, w1);
    IntVec(t.C).Scale(m2, w2);
    m0.Add160(M, m1);
    M.Add160(M, m2);
    const IntVec3 a = IntDiff3(q, t.A);
    const Fine64 K = FineSum(Dot32(a, IntVec(q)), Dot32(a, IntVec(t.A)));
    Fine192 S;
    M.Dot(S, a);
    // C2 is a squared length, so no sign correction is needed. For collinear vertices C2 and M are
    // both zero and the answer is false.
    return FineDifference(FineProduct(K, C2), S).IsNegative();
}

RationalPoint3N96 IntSegment3::NearestOffset(const IntPoint3& p) const
{
    const IntVec3 e = IntDiff3(b, a), d = IntDiff3(p, a);
    const Fine64 t = Dot32(e, d), L = Dot32(e, e);
    const auto unit = [](const IntVec3& v) {
        return RationalPoint3N96{FineWidened<3>(v.x), FineWidened<3>(v.y), FineWidened<3>(v.z), Fine64::FromInt32(1)};
    };
    if (t.IsNegative())
        return unit(IntDiff3(a, p));
    if (FineDifference(t, L).IsPositive())
        return unit(IntDiff3(b, p));
    // The offset is (a - p) + e·t/L over the common denominator L. For a = (0,0,0), b = (4,0,0), p
    // = (1,3,0): t = 4, L = 16, and (0,-48,0)/16 reduces to (0,-3,0). A zero-length segment
    // arrives here with all components zero, and Reduce throws.
    FineVec3<3> s, u, X;
    IntDiff3(a, p).Scale(s, L);
    e.Scale(u, t);
    s.Add96(X, u);
    RationalPoint3N96 r{X.x, X.y, X.z, L};
    r.Reduce();
    return r;
}

} // namespace KVG
