/*
 * Computes fixed-width integer products and uses them to test whether homogeneous points lie on
 * segments or triangles, and where they fall in a fault's layout. Instead of dividing a point by
 * its W, the tests scale the integer point by W and subtract, so the signs of the cross and dot
 * products are exact. A product is as wide as both operands together and a sum keeps the width of
 * its terms, which gives the widths in the signatures. Division comes only at the end of
 * LocateOnFaultTriangle, where exact weights become floats. The last functions read layout
 * triangles and turn piece links and fault numbers into faults.
 */
#include "engine_gen1/meshes/MeshExactOps.h"

#include <climits>

#include "base/Owned.h"
#include "engine_gen1/faults/SourceFaults.h"
#include "geometry/ExactOps.h"

namespace KVG {

namespace {

int64_t CheckedSub64(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        ThrowFineOverflow();
    return r;
}

// The extra half holds the product of an N-half value and an int32 in full.
template <uint32_t N>
FineInt<N + 1> TimesInt32(const FineInt<N>& a, int32_t k)
{
    return FineProductInt32(a, k);
}

// W times the vector from q to p, found without a division. It points the same way as p - q as
// long as W is positive.
FineVec3<7> NumeratorsMinusScaled(const ExactPoint3& p, const IntPoint3& q)
{
    const FineVec3<7> w = ScaleByW(q, p.W);
    FineVec3<7> r;
    return Numerators(p).Sub(r, w);
}

} // namespace

ExactFacet ExactFacetFromFineTriangle(const IntTriangle3& t)
{
    return ExactFacet{ExactPoint3FromInt(t.A), ExactPoint3FromInt(t.B), ExactPoint3FromInt(t.C)};
}

IntNormal3 ExactCross3D(const IntPoint3& a, const IntPoint3& b)
{
    // Operands are widened before multiplying: a product of two int32 values is at most 2^62 in
    // magnitude and fits in int64.
    const int64_t x = CheckedSub64(int64_t(a.y) * b.z, int64_t(a.z) * b.y);
    const int64_t y = CheckedSub64(int64_t(a.z) * b.x, int64_t(a.x) * b.z);
    const int64_t z = CheckedSub64(int64_t(a.x) * b.y, int64_t(a.y) * b.x);
    return IntNormal3{x, y, z};
}

FineVec3<7> ScaleByW(const IntPoint3& p, const Fine192& W)
{
    return FineVec3<7>{TimesInt32(W, p.x), TimesInt32(W, p.y), TimesInt32(W, p.z)};
}

FineVec3<8> CrossInt32ByFine224(const IntPoint3& d, const FineVec3<7>& v)
{
    FineVec3<8> r;
    r.x = FineDifference(TimesInt32(v.z, d.y), TimesInt32(v.y, d.z));
    r.y = FineDifference(TimesInt32(v.x, d.z), TimesInt32(v.z, d.x));
    r.z = FineDifference(TimesInt32(v.y, d.x), TimesInt32(v.x, d.y));
    return r;
}

Fine256 DotInt32ByFine224(const FineVec3<7>& v, const IntPoint3& d)
{
    const Fine256 xy = FineSum(TimesInt32(v.x, d.x), TimesInt32(v.y, d.y));
    Fine256 r;
    Fine256Add(r, xy, TimesInt32(v.z, d.z));
    return r;
}

Fine320 DotFine256ByInt64(const FineVec3<8>& p, const IntNormal3& q)
{
    const Fine320 xy = FineSum(FineProduct(p.x, Fine64::FromInt64(q.nx)), FineProduct(p.y, Fine64::FromInt64(q.ny)));
    return Fine320Add(xy, FineProduct(p.z, Fine64::FromInt64(q.nz)));
}

FineInt<9> DotInt64ByFine224(const IntNormal3& q, const FineVec3<7>& v)
{
    const FineInt<9> xy = FineSum(FineProduct(Fine64::FromInt64(q.nx), v.x), FineProduct(Fine64::FromInt64(q.ny), v.y));
    FineInt<9> r;
    return Fine288Add(r, xy, FineProduct(Fine64::FromInt64(q.nz), v.z));
}

Fine320 Fine320Add(const Fine320& a, const Fine320& b)
{
    return FineSum(a, b);
}

FineInt<11> Fine352Div(const FineInt<11>& n, const FineInt<11>& d)
{
    return FineQuotient(n, d);
}

int32_t Fine352ToInt32(const FineInt<11>& v)
{
    if (v.NotInt32())
        ThrowFineOverflow();
    // The low half alone holds the value once NotInt32 has ruled out anything wider.
    return int32_t(v.h[0]);
}

// With p0 = (0, 0, 0), p1 = (4, 0, 0) and a start of numerators (2, 0, 0) over W = 2, u0 is (2, 0,
// 0) and u1 is (-6, 0, 0); the cross product is zero and the dots with d are 8 and -24, so the
// point is inside. At an end one dot is zero and the answer is false, as it is for p0 = p1.
bool ExactPointInsideFineSegment(const ExactEdge& edge, const IntPoint3& p0, const IntPoint3& p1)
{
    const ExactPoint3& A = edge.start;
    const IntPoint3 d{FineDiff32(p1.x, p0.x), FineDiff32(p1.y, p0.y), FineDiff32(p1.z, p0.z)};
    const FineVec3<7> u0 = NumeratorsMinusScaled(A, p0);
    const FineVec3<7> u1 = NumeratorsMinusScaled(A, p1);
    const FineVec3<8> c = CrossInt32ByFine224(d, u0);
    if (!c.x.IsZero() || !c.y.IsZero() || !c.z.IsZero())
        return false;
    return DotInt32ByFine224(u0, d).IsPositive() && DotInt32ByFine224(u1, d).IsNegative();
}

// Writes P - A as beta (B - A) + gamma (C - A). With n = (B - A) × (C - A), b1 is beta times D and
// b2 is gamma times D, where D = |n|² W, so the weights of B and C can be compared with D before
// anything is divided.
bool LocateOnFaultTriangle(const IntTriangle3& t, const LayoutTriangle& layout, const ExactPoint3& p,
                           LayoutPoint& position)
{
    const IntPoint3 e1{FineDiff32(t.B.x, t.A.x), FineDiff32(t.B.y, t.A.y), FineDiff32(t.B.z, t.A.z)};
    const IntPoint3 e3{FineDiff32(t.A.x, t.C.x), FineDiff32(t.A.y, t.C.y), FineDiff32(t.A.z, t.C.z)};
    const IntNormal3 n = ExactCross3D(e3, e1);
    const Fine128 nx = FineProduct(Fine64::FromInt64(n.nx), Fine64::FromInt64(n.nx));
    const Fine128 ny = FineProduct(Fine64::FromInt64(n.ny), Fine64::FromInt64(n.ny));
    const Fine128 nz = FineProduct(Fine64::FromInt64(n.nz), Fine64::FromInt64(n.nz));
    const Fine128 n2 = FineSum(FineSum(nx, ny), nz);
    const Fine320 D = FineProduct(n2, p.W);

    const FineVec3<7> u = NumeratorsMinusScaled(p, t.A);
    const Fine320 b1 = DotFine256ByInt64(CrossInt32ByFine224(e3, u), n);
    const Fine320 b2 = DotFine256ByInt64(CrossInt32ByFine224(e1, u), n);
    const FineInt<9> h = DotInt64ByFine224(n, u);
    // h is zero just when the point lies in the triangle's plane; negative weights put it beyond
    // side CA or AB.
    if (!h.IsZero() || b1.IsNegative() || b2.IsNegative())
        return false;
    // The weight of A is D - b1 - b2, so a positive difference puts the point beyond side BC.
    if (FineDifference(FineSum(b1, b2), D).IsPositive())
        return false;

    const FineInt<11> D11 = FineWidened<11>(D);
    // The tests above leave b1 and b2 between 0 and D, so for positive D both quotients lie in 0
    // .. INT32_MAX and the conversion cannot overflow.
    const int32_t C1 = Fine352ToInt32(Fine352Div(FineProductInt32(b1, INT32_MAX), D11));
    const int32_t C2 = Fine352ToInt32(Fine352Div(FineProductInt32(b2, INT32_MAX), D11));
    const float kScale = 2147483648.0f;
    const float kInverse = 1.0f / 2147483648.0f;
    // Interpolates l0 + beta (l1 - l0) + gamma (l2 - l0) with weights scaled to 2^31. For beta =
    // 1/4, C1 is 536870911, which rounds to 2^29 as a float; with l0 = 0, l1 = 8 and C2 = 0 the
    // result is 8 · 2^29 / 2^31 = 2. At corner B, INT32_MAX itself rounds to 2^31, a full weight.
    const auto at = [&](float l0, float l1, float l2) {
        float s = (l1 - l0) * float(C1);
        s = s + l0 * kScale;
        s = s - (l0 - l2) * float(C2);
        return s * kInverse;
    };
    const float pu = at(layout.L0.u, layout.L1.u, layout.L2.u);
    const float pv = at(layout.L0.v, layout.L1.v, layout.L2.v);
    position = LayoutPoint{pu, pv};
    return true;
}

void FaultLayoutTriangles(const FaultNetworkEntry& entry, KVS::Array<LayoutTriangle>& out, int32_t i)
{
    const FaultNetwork* network = entry.network;
    if (!network || i < 0 || i >= network->faults.count)
        throw KVS::ERange();
    // Must come before nodeParams is read; out is still untouched if this throws.
    network->RequireParameters();
    KVS::OwnedExactArray<TriangleRefs<FaultNodeParam>> refs;
    TriangleVertexRefs(network->faults.items[i], network->nodeParams.items, network->nodeParams.count, refs);
    KVS::AssignGenerated(out, refs.count, [&](LayoutTriangle* slot, int32_t k) {
        const TriangleRefs<FaultNodeParam>& r = refs.items[k];
        *slot = LayoutTriangle{{r.r[0].u, r.r[0].v}, {r.r[1].u, r.r[1].v}, {r.r[2].u, r.r[2].v}};
    });
}

int32_t Edge2DArray::Append(KVS::DynArray<Edge2D>& array, LayoutPoint a, LayoutPoint b)
{
    return KVS::Append(array, Edge2D{a.u, a.v, b.u, b.v});
}

// With pieceCount = 5, link {2, 7} crosses fault 2 in either order, while {2, 4} joins two pieces
// and gives INT32_MAX.
int32_t CrossedFault(int32_t pieceCount, KVS::IntPair link)
{
    if (link.first == link.second)
        return INT32_MAX;
    const int32_t high = link.first > link.second ? link.first : link.second;
    return high >= pieceCount ? high - pieceCount : INT32_MAX;
}

// Takes off the fault counts of the entries until the rest falls inside one. With counts 2, 0 (no
// network) and 3, k = 3 leaves 1 after the first entry, skips the second and gives {2, 1}.
FaultRef FaultOfNumber(const KVS::Array<FaultNetworkEntry>& entries, int32_t k)
{
    // A negative k would pass the rest < n test at the first entry and come back as a negative
    // index.
    if (k < 0)
        throw KVS::ERange();
    int32_t rest = k;
    for (int32_t e = 0; e < entries.count; ++e) {
        const int32_t n = entries.items[e].network ? entries.items[e].network->faults.count : 0;
        if (rest < n)
            return FaultRef{e, rest};
        rest -= n;
    }
    throw KVS::ERange();
}

} // namespace KVG
