/*
 * Keeps every step in wide integers and hands numerators with one common denominator to
 * RationalPoint3::Make at the end. Both triangle functions use Weight to express P's projection by
 * two edges at a vertex, as numerators over N = n·n, and the signs of these choose between face,
 * edge and vertex. The tetrahedron functions stand apart: one computes a sum of squares per
 * vertex, the other ranks the vertices by it.
 */
#include "geometry/NearestPoints.h"

#include "geometry/ExactOps.h"

namespace KVG {

namespace {

Fine128 Weight(const IntVec3& a, const IntVec3& b, const Int64Vec3& n)
{
    Fine128 r;
    IntCross3(a, b).Dot(r, n);
    return r;
}

// D·V + F·E - G·K over D.
RationalPoint3 Along(const IntPoint3& V, const Fine128& D, const IntVec3& E, const Fine128& F, const IntVec3& K,
                     const Fine128& G)
{
    FineVec3<5> base, f, g, sum;
    IntVec(V).Scale(base, D);
    E.Scale(f, F);
    K.Scale(g, G);
    base.Add160(sum, f);
    sum.Sub160(sum, g);
    return RationalPoint3::Make(sum.x, sum.y, sum.z, D);
}

} // namespace

RationalPoint3 ProjectInside(const IntTriangle3& t, const IntPoint3& P)
{
    const IntPoint3 V[3] = {t.A, t.B, t.C};
    const IntVec3 e[3] = {IntDiff3(t.B, t.A), IntDiff3(t.C, t.B), IntDiff3(t.A, t.C)};
    const Int64Vec3 n = IntCross3(e[2], e[0]);
    Fine128 N;
    n.Dot(N, n);
    for (int i = 0; i < 3; ++i) {
        const IntVec3 d = IntDiff3(P, V[i]);
        const IntVec3& E = e[i];
        const IntVec3& K = e[(i + 2) % 3];
        // K runs into V[i] and E runs out of it, so P' = V[i] + (F/N)·E - (G/N)·K. F and G are the
        // barycentric weights of the other two vertices, times N.
        const Fine128 F = Weight(K, d, n);  // A0 = (e2 × d0)·n, A1 = (e0 × d1)·n, A2 = (e1 × d2)·n
        const Fine128 G = Weight(E, d, n);  // B0 = (e0 × d0)·n, ...
        if (F.IsNegative() && G.IsNegative())
            return RationalPoint3::FromIntPoint(V[i]);
        // Mixed signs settle nothing at this vertex. Three weights cannot all differ in sign
        // pairwise, so some vertex sees two of like sign and returns, which keeps the throw after
        // the loop out of reach.
        if (F.IsNegative() || G.IsNegative())
            continue;
        const Fine128 S = FineSum(F, G);
        // Past the opposite edge F + G exceeds N, and this Weight equals that sum, so dividing by
        // it pulls P' back onto the edge. With F = G = N, D is 2N and the result is V + E/2 - K/2,
        // the edge's midpoint.
        const Fine128 D = Fine128Greater(S, N) ? Weight(d, e[(i + 1) % 3], n) : N;
        return Along(V[i], D, E, F, K, G);
    }
    throw KVS::EInternal();
}

RationalPoint3 NearestOffset(const IntTriangle3& t, const IntPoint3& P)
{
    const IntPoint3 V[3] = {t.A, t.B, t.C};
    const IntVec3 e[3] = {IntDiff3(t.B, t.A), IntDiff3(t.C, t.B), IntDiff3(t.A, t.C)};
    Fine64 L[3];
    for (int i = 0; i < 3; ++i)
        e[i].LengthSquared(L[i]);
    const Int64Vec3 n = IntCross3(e[2], e[0]);
    const IntVec3 d0 = IntDiff3(P, t.A);
    const Fine128 A0 = Weight(e[2], d0, n), B0 = Weight(e[0], d0, n);
    Fine128 N;
    n.Dot(N, n);
    // Without area A0, B0 and N are all zero and the test passes, so such a triangle ends in Make
    // and the edge code below meets no zero length.
    if (!A0.IsNegative() && !B0.IsNegative() && !FineDifference(FineSum(A0, B0), N).IsPositive())
    {
        // N·(V0 - P) + A0·e0 - B0·e2 over N: the offset to the projection.
        FineVec3<5> base, f, g, sum;
        IntDiff3(t.A, P).Scale(base, N);
        e[0].Scale(f, A0);
        e[2].Scale(g, B0);
        base.Add160(sum, f);
        sum.Sub160(sum, g);
        return RationalPoint3::Make(sum.x, sum.y, sum.z, N);
    }
    FineVec3<3> D[3];
    for (int i = 0; i < 3; ++i) {
        const IntVec3 di = IntDiff3(P, V[i]);
        Fine64 ti;
        di.Dot(ti, e[i]);
        // Clamps ti / L[i] to the edge; D[i] / L[i] is the offset in each branch. For the edge
        // (0,0,0) to (2,0,0) and P = (1,3,0), L = 4 and ti = 2 give D = (0,-12,0), the offset
        // (0,-3,0).
        if (ti.IsNegative()) {
            IntDiff3(V[i], P).Scale(D[i], L[i]);
        } else if (FineDifference(ti, L[i]).IsPositive()) {
            IntDiff3(V[(i + 1) % 3], P).Scale(D[i], L[i]);
        } else {
            FineVec3<3> a, b;
            IntDiff3(V[i], P).Scale(a, L[i]);
            e[i].Scale(b, ti);
            a.Add96(D[i], b);
        }
    }
    // Scaling each vector by the other's positive length puts both over L[i]·L[j], so the squared
    // lengths compare like the distances.
    const auto nearer = [&](int i, int j) {
        FineVec3<5> a, b;
        D[i].Scale(a, L[j]);
        D[j].Scale(b, L[i]);
        Fine320 la, lb;
        a.LengthSquared(la);
        b.LengthSquared(lb);
        return Fine320Less(la, lb);
    };
    int k;
    if (nearer(0, 1))
        k = nearer(0, 2) ? 0 : 2;
    else
        k = nearer(1, 2) ? 1 : 2;
    return RationalPoint3::Make(FineWidened<5>(D[k].x), FineWidened<5>(D[k].y), FineWidened<5>(D[k].z),
                                FineWidened<4>(L[k]));
}

FineInt<12> TetrahedronEdgePairSum(const IntTetrahedron& t, const FineVec3<4>& u)
{
    const Int64Vec3 c[3] = {IntCross3(IntDiff3(t.v1, t.v0), IntDiff3(t.v2, t.v3)),
                            IntCross3(IntDiff3(t.v2, t.v0), IntDiff3(t.v1, t.v3)),
                            IntCross3(IntDiff3(t.v3, t.v0), IntDiff3(t.v1, t.v2))};
    FineInt<12> sq[3];
    for (int k = 0; k < 3; ++k) {
        Fine192 v;
        c[k].Dot(v, u);
        sq[k] = FineProduct(v, v);
    }
    return FineSum(FineSum(sq[0], sq[1]), sq[2]);
}

IntPoint3 NearestTetrahedronVertex(const IntTetrahedron& t, const RationalPoint3N128& Q)
{
    const IntPoint3 P[4] = {t.v0, t.v1, t.v2, t.v3};
    FineInt<12> s[4];
    for (int i = 0; i < 4; ++i) {
        const FineVec3<4> wp{FineProductInt32(Q.W, P[i].x), FineProductInt32(Q.W, P[i].y),
                             FineProductInt32(Q.W, P[i].z)};
        FineVec3<4> u;
        // u is W·(Pi - Q), so all four sums carry the same factor W² and compare without division,
        // whatever the sign of W.
        wp.Sub128(u, FineVec3<4>{Q.X, Q.Y, Q.Z});
        s[i] = TetrahedronEdgePairSum(t, u);
    }
    const auto beats = [&](int i, int j) {
        const FineInt<12> d = FineDifference(s[i], s[j]);
        if (d.IsNegative())
            return true;
        if (!d.IsZero())
            return false;
        const IntPoint3 &a = P[i], &b = P[j];
        return a.z < b.z || (a.z == b.z && (a.y < b.y || (a.y == b.y && a.x < b.x)));
    };
    for (int i = 0; i < 3; ++i) {
        bool all = true;
        for (int j = 0; j < 4 && all; ++j)
            all = j == i || beats(i, j);
        if (all)
            return P[i];
    }
    // Among distinct vertices exactly one beats the rest, so if the first three fail it is this
    // one.
    return P[3];
}

} // namespace KVG
