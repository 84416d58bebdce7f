// GMP rationals as the independent oracle of the fault predicates: exact 3D
// points built from rational coordinates (optionally written over a larger,
// not reduced, weight) and the geometry they are judged by, computed without
// any of the code under test.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <random>

#include "base/FineInt.h"
#include "base/tests/FineOracle.h"

namespace faultoracle {

using fineoracle::Mpz;

using Q = fineoracle::Mpq;

struct V3 {
    Q x, y, z;
    friend V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend V3 operator*(const Q& s, const V3& a) { return {s * a.x, s * a.y, s * a.z}; }
    friend bool operator==(const V3& a, const V3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

inline Q Dot(const V3& a, const V3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 Cross(const V3& a, const V3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline bool IsZero(const V3& a)
{
    return a.x.Sign() == 0 && a.y.Sign() == 0 && a.z.Sign() == 0;
}

template <uint32_t N>
Mpz ToMpz(const KVG::FineInt<N>& v)
{
    return fineoracle::FromHalves(v.h, N);
}

template <uint32_t N>
KVG::FineInt<N> ToFine(const Mpz& z)
{
    KVG::FineInt<N> r{};
    const auto h = fineoracle::ToHalves(z, N);
    std::copy(h.begin(), h.end(), r.h);
    return r;
}

inline V3 Cartesian(const KVG::ExactPoint3& p)
{
    const Q w(ToMpz(p.W));
    return {Q(ToMpz(p.X)) / w, Q(ToMpz(p.Y)) / w, Q(ToMpz(p.Z)) / w};
}

// The point over the least common denominator of its coordinates, times
// `spread` (which leaves the point but not its stored form in lowest terms).
inline KVG::ExactPoint3 Exact(const V3& p, const Mpz& spread = Mpz(1))
{
    Mpz w(1);
    for (const Q* c : {&p.x, &p.y, &p.z})
        mpz_lcm(w.get(), w.get(), mpq_denref(c->v));
    mpz_mul(w.get(), w.get(), spread.get());
    const auto numerator = [&w](const Q& c) {
        Mpz n;
        mpz_divexact(n.get(), w.get(), mpq_denref(c.v));
        mpz_mul(n.get(), n.get(), mpq_numref(c.v));
        return ToFine<7>(n);
    };
    return KVG::ExactPoint3{numerator(p.x), numerator(p.y), numerator(p.z), ToFine<6>(w)};
}

inline V3 IntV3(long x, long y, long z)
{
    return {Q(x), Q(y), Q(z)};
}

// A random positive value below 2^bits.
inline Mpz RandomBits(std::mt19937_64& g, unsigned bits)
{
    Mpz z;
    for (unsigned done = 0; done < bits; done += 32) {
        mpz_mul_2exp(z.get(), z.get(), 32);
        mpz_add_ui(z.get(), z.get(), uint32_t(g()));
    }
    mpz_fdiv_r_2exp(z.get(), z.get(), bits);
    if (mpz_sgn(z.get()) == 0)
        mpz_set_ui(z.get(), 1);
    return z;
}

// A random numerator of up to `bits` bits, either sign, over d.
inline Q RandomOver(std::mt19937_64& g, unsigned bits, const Mpz& d)
{
    Mpz n = RandomBits(g, bits);
    if (g() & 1)
        mpz_neg(n.get(), n.get());
    Q r;
    mpq_set_num(r.v, n.get());
    mpq_set_den(r.v, d.get());
    mpq_canonicalize(r.v);
    return r;
}

inline Q RandomCoordinate(std::mt19937_64& g, unsigned bits, unsigned denominatorBits)
{
    return RandomOver(g, bits, RandomBits(g, denominatorBits));
}

// A point whose numerators have up to `bits` bits over one weight of up to
// `weightBits` bits, as the exact constructions write them.
inline V3 RandomPoint(std::mt19937_64& g, unsigned bits, unsigned weightBits)
{
    const Mpz w = RandomBits(g, weightBits);
    return {RandomOver(g, bits, w), RandomOver(g, bits, w), RandomOver(g, bits, w)};
}

// True when Exact(p, spread) keeps every value within ExactPoint3's widths.
inline bool FitsExact(const V3& p, const Mpz& spread = Mpz(1))
{
    Mpz w(1);
    for (const Q* c : {&p.x, &p.y, &p.z})
        mpz_lcm(w.get(), w.get(), mpq_denref(c->v));
    mpz_mul(w.get(), w.get(), spread.get());
    if (!fineoracle::Fits(w, 6))
        return false;
    for (const Q* c : {&p.x, &p.y, &p.z}) {
        Mpz n;
        mpz_divexact(n.get(), w.get(), mpq_denref(c->v));
        mpz_mul(n.get(), n.get(), mpq_numref(c->v));
        if (!fineoracle::Fits(n, 7))
            return false;
    }
    return true;
}

// The circumcentre of a non-degenerate triangle.
inline V3 Circumcentre(const V3& p0, const V3& p1, const V3& p2)
{
    const V3 a = p1 - p0, b = p2 - p0;
    const V3 n = Cross(a, b);
    const V3 t = Cross(Dot(a, a) * b - Dot(b, b) * a, n);
    return p0 + (Q(1) / (Q(2) * Dot(n, n))) * t;
}

} // namespace faultoracle
