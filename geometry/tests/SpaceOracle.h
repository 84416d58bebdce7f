// GMP rationals as the independent oracle of the exact 3D kernels: fine
// integers and homogeneous points as mpz/mpq values, rational 3D vectors,
// and brute-force constructions written without the kernels' arithmetic.
#pragma once

#include <gmpxx.h>

#include <array>
#include <ostream>
#include <random>
#include <vector>

#include "base/FineKernels.h"
#include "geometry/ExactOps.h"
#include "geometry/RationalPoints.h"

namespace spaceoracle {

template <uint32_t N>
mpz_class Z(const KVG::FineInt<N>& v)
{
    mpz_class z;
    mpz_import(z.get_mpz_t(), N, -1, sizeof(uint32_t), 0, 0, v.h);
    if (int32_t(v.h[N - 1]) < 0) {
        mpz_class t;
        mpz_setbit(t.get_mpz_t(), 32 * N);
        z -= t;
    }
    return z;
}

template <uint32_t N>
KVG::FineInt<N> F(const mpz_class& z)
{
    mpz_class t;
    mpz_fdiv_r_2exp(t.get_mpz_t(), z.get_mpz_t(), 32 * N);
    KVG::FineInt<N> r{};
    size_t count = 0;
    mpz_export(r.h, &count, -1, sizeof(uint32_t), 0, 0, t.get_mpz_t());
    return r;
}

struct Q3 {
    mpq_class x, y, z;
    bool operator==(const Q3& o) const { return x == o.x && y == o.y && z == o.z; }
};

inline std::ostream& operator<<(std::ostream& os, const Q3& q)
{
    return os << "(" << q.x << ", " << q.y << ", " << q.z << ")";
}

inline Q3 operator-(const Q3& a, const Q3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Q3 operator+(const Q3& a, const Q3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Q3 operator*(const mpq_class& s, const Q3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline mpq_class Dot(const Q3& a, const Q3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Q3 Cross(const Q3& a, const Q3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline bool IsZero(const Q3& a) { return a.x == 0 && a.y == 0 && a.z == 0; }

inline Q3 Q(const KVG::IntPoint3& p) { return {p.x, p.y, p.z}; }

template <uint32_t N, uint32_t WN>
Q3 Q(const KVG::FineInt<N>& X, const KVG::FineInt<N>& Y, const KVG::FineInt<N>& Z_, const KVG::FineInt<WN>& W)
{
    const mpz_class w = Z(W);
    Q3 q{mpq_class(Z(X), w), mpq_class(Z(Y), w), mpq_class(Z(Z_), w)};
    q.x.canonicalize();
    q.y.canonicalize();
    q.z.canonicalize();
    return q;
}
inline Q3 Q(const KVG::ExactPoint3& p) { return Q(p.X, p.Y, p.Z, p.W); }
template <uint32_t N, uint32_t WN>
Q3 Q(const KVG::HomogeneousPoint3<N, WN>& p)
{
    return Q(p.X, p.Y, p.Z, p.W);
}

// The point is canonical: W > 0 and no common factor of |X|, |Y|, |Z|, W.
template <class P>
bool Canonical(const P& p)
{
    const mpz_class w = Z(p.W);
    if (w <= 0)
        return false;
    mpz_class g = gcd(gcd(abs(Z(p.X)), abs(Z(p.Y))), gcd(abs(Z(p.Z)), w));
    return g == 1;
}

struct QPlane {
    Q3 n;
    mpq_class d;
};
inline QPlane Q(const KVG::PiecePlane& p)
{
    return {Q3{mpq_class(mpz_class(std::to_string(p.normal.nx))), mpq_class(mpz_class(std::to_string(p.normal.ny))),
               mpq_class(mpz_class(std::to_string(p.normal.nz)))},
            mpq_class(Z(p.offset))};
}

inline KVG::PiecePlane Plane(int64_t nx, int64_t ny, int64_t nz, int64_t d)
{
    return KVG::PiecePlane{KVG::Fine96::FromInt64(d), KVG::IntNormal3{nx, ny, nz}};
}

// The corner of three planes, when their normals are independent.
inline bool Corner(const QPlane& a, const QPlane& b, const QPlane& c, Q3& out)
{
    const mpq_class det = Dot(Cross(a.n, b.n), c.n);
    if (det == 0)
        return false;
    out = (1 / det) * (a.d * Cross(b.n, c.n) + b.d * Cross(c.n, a.n) + c.d * Cross(a.n, b.n));
    return true;
}

// Sutherland-Hodgman: the polygon clipped to n·p <= d.
inline std::vector<Q3> ClipPolygon(const std::vector<Q3>& poly, const QPlane& h)
{
    std::vector<Q3> out;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const Q3& a = poly[i];
        const Q3& b = poly[(i + 1) % n];
        const mpq_class fa = Dot(h.n, a) - h.d, fb = Dot(h.n, b) - h.d;
        if (fa <= 0)
            out.push_back(a);
        if ((fa < 0 && fb > 0) || (fa > 0 && fb < 0))
            out.push_back(a + (fa / (fa - fb)) * (b - a));
    }
    return out;
}

// Twice the vector area of a polygon.
inline Q3 AreaVector(const std::vector<Q3>& poly)
{
    Q3 s{0, 0, 0};
    for (size_t i = 1; i + 1 < poly.size(); ++i)
        s = s + Cross(poly[i] - poly[0], poly[i + 1] - poly[0]);
    return s;
}

// The volume of the region of the planes by brute force: every corner from
// every triple, the corners of each distinct face plane sorted by angle
// about its normal, and the divergence theorem over the fans.
mpq_class PolytopeVolume(const std::vector<QPlane>& planes);

inline int32_t Rand(std::mt19937_64& g, int32_t lo, int32_t hi)
{
    return lo + int32_t(g() % uint64_t(hi - lo + 1));
}

inline KVG::IntPoint3 RandPoint(std::mt19937_64& g, int32_t lo, int32_t hi)
{
    return KVG::IntPoint3{Rand(g, lo, hi), Rand(g, lo, hi), Rand(g, lo, hi)};
}

} // namespace spaceoracle
