// GMP as the independent exact oracle of the fine-integer tests: conversion
// between two's-complement halves and mpz values, and operand generators that
// mix random values with the boundaries where carries, signs and quotient
// estimates go wrong.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fineoracle {

class Mpz {
public:
    Mpz() { mpz_init(v_); }
    explicit Mpz(long x) { mpz_init_set_si(v_, x); }
    Mpz(const Mpz& o) { mpz_init_set(v_, o.v_); }
    Mpz& operator=(const Mpz& o)
    {
        mpz_set(v_, o.v_);
        return *this;
    }
    ~Mpz() { mpz_clear(v_); }
    mpz_ptr get() { return v_; }
    mpz_srcptr get() const { return v_; }
    std::string Str() const
    {
        char* s = mpz_get_str(nullptr, 16, v_);
        std::string r(s);
        void (*freefunc)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(s, std::strlen(s) + 1);
        return r;
    }

private:
    mpz_t v_;
};

inline Mpz FromHalves(const uint32_t* h, uint32_t n)
{
    Mpz z;
    mpz_import(z.get(), n, -1, sizeof(uint32_t), 0, 0, h);
    if (int32_t(h[n - 1]) < 0) {
        Mpz t;
        mpz_setbit(t.get(), 32 * n);
        mpz_sub(z.get(), z.get(), t.get());
    }
    return z;
}

// True when z lies in the signed range of n halves.
inline bool Fits(const Mpz& z, uint32_t n)
{
    Mpz lo, hi;
    mpz_setbit(hi.get(), 32 * n - 1);  // 2^(32n-1)
    mpz_neg(lo.get(), hi.get());
    return mpz_cmp(z.get(), lo.get()) >= 0 && mpz_cmp(z.get(), hi.get()) < 0;
}

// z modulo 2^(32n) as n halves: the wrapped value of a result that overflowed.
inline std::vector<uint32_t> ToHalves(const Mpz& z, uint32_t n)
{
    Mpz t;
    mpz_fdiv_r_2exp(t.get(), z.get(), 32 * n);
    std::vector<uint32_t> h(n, 0);
    size_t count = 0;
    mpz_export(h.data(), &count, -1, sizeof(uint32_t), 0, 0, t.get());
    return h;
}

inline std::vector<uint32_t> Halves(const uint32_t* h, uint32_t n)
{
    return std::vector<uint32_t>(h, h + n);
}

// Boundary operands of width n: 0, ±1, the extremes, ±2^k and 2^k ± 1 around
// half and word boundaries, and runs of all-ones halves.
inline std::vector<std::vector<uint32_t>> Boundaries(uint32_t n)
{
    std::vector<Mpz> values;
    auto add = [&](const Mpz& z) { values.push_back(z); };
    add(Mpz(0));
    add(Mpz(1));
    add(Mpz(-1));
    add(Mpz(2));
    add(Mpz(-7));
    for (uint32_t k = 31; k <= 32 * n; k += (k % 32 == 31) ? 1 : 31) {
        Mpz p;
        mpz_setbit(p.get(), k);
        Mpz q;
        mpz_sub_ui(q.get(), p.get(), 1);
        add(q);  // 2^k - 1: all-ones low halves, and the largest value for k = 32n - 1
        mpz_neg(q.get(), q.get());
        add(q);
        mpz_neg(q.get(), p.get());
        add(q);  // -2^k: the most negative value for k = 32n - 1
        add(p);
        mpz_add_ui(q.get(), p.get(), 1);
        add(q);
    }
    std::vector<std::vector<uint32_t>> out;
    for (const Mpz& z : values) {
        if (Fits(z, n))
            out.push_back(ToHalves(z, n));
    }
    return out;
}

inline void RandomHalves(uint32_t* h, uint32_t n, std::mt19937_64& g)
{
    switch (g() % 4) {
    case 0:  // uniformly random halves
        for (uint32_t i = 0; i < n; ++i)
            h[i] = uint32_t(g());
        break;
    case 1: {  // a random magnitude of random bit length, either sign
        const uint32_t bits = uint32_t(g() % (32 * n));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t lo = 32 * i;
            h[i] = lo >= bits ? 0u : uint32_t(g()) & (bits - lo >= 32 ? 0xFFFFFFFFu : ((1u << (bits - lo)) - 1));
        }
        if (g() & 1) {
            uint64_t carry = 1;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t t = uint64_t(uint32_t(~h[i])) + carry;
                h[i] = uint32_t(t);
                carry = t >> 32;
            }
        }
        break;
    }
    default: {  // halves drawn from carry- and estimate-critical patterns
        static const uint32_t patterns[] = {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 1u};
        for (uint32_t i = 0; i < n; ++i)
            h[i] = (g() % 6 == 5) ? uint32_t(g()) : patterns[g() % 5];
        break;
    }
    }
}

// Every boundary operand of width n plus count random ones.
inline std::vector<std::vector<uint32_t>> Operands(uint32_t n, uint32_t count, std::mt19937_64& g)
{
    std::vector<std::vector<uint32_t>> out = Boundaries(n);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint32_t> h(n);
        RandomHalves(h.data(), n, g);
        out.push_back(std::move(h));
    }
    return out;
}

// An exact rational, for oracles that build points and planes from the
// integers the code under test reads.
struct Mpq {
    mpq_t v;
    Mpq() { mpq_init(v); }
    Mpq(long x) : Mpq() { mpq_set_si(v, x, 1); }
    Mpq(long n, unsigned long d) : Mpq()
    {
        mpq_set_si(v, n, d);
        mpq_canonicalize(v);
    }
    explicit Mpq(const Mpz& z) : Mpq() { mpq_set_z(v, z.get()); }
    Mpq(const Mpq& o) : Mpq() { mpq_set(v, o.v); }
    Mpq& operator=(const Mpq& o)
    {
        mpq_set(v, o.v);
        return *this;
    }
    ~Mpq() { mpq_clear(v); }
    friend Mpq operator+(const Mpq& a, const Mpq& b)
    {
        Mpq r;
        mpq_add(r.v, a.v, b.v);
        return r;
    }
    friend Mpq operator-(const Mpq& a, const Mpq& b)
    {
        Mpq r;
        mpq_sub(r.v, a.v, b.v);
        return r;
    }
    friend Mpq operator*(const Mpq& a, const Mpq& b)
    {
        Mpq r;
        mpq_mul(r.v, a.v, b.v);
        return r;
    }
    friend Mpq operator/(const Mpq& a, const Mpq& b)
    {
        Mpq r;
        mpq_div(r.v, a.v, b.v);
        return r;
    }
    friend bool operator==(const Mpq& a, const Mpq& b) { return mpq_equal(a.v, b.v) != 0; }
    friend bool operator<(const Mpq& a, const Mpq& b) { return mpq_cmp(a.v, b.v) < 0; }
    int Sign() const { return mpq_sgn(v); }
    Mpq Abs() const
    {
        Mpq r;
        mpq_abs(r.v, v);
        return r;
    }
    std::string Str() const
    {
        char* s = mpq_get_str(nullptr, 10, v);
        std::string r(s);
        void (*freefunc)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &freefunc);
        freefunc(s, r.size() + 1);
        return r;
    }
};

} // namespace fineoracle
