#include "base/FineInt.h"
#include "base/FineReduce.h"

#include <cstring>

namespace KVG {

namespace {

using u128 = unsigned __int128;

// Magnitudes are handled as little-endian arrays of 64-bit words. The largest
// magnitude of an n-half value needs ceil(n / 2) words; the division's
// dividend gets one spare word for normalisation and the quotient one more.
constexpr uint32_t kMaxWords = kFineMaxHalves / 2 + 1;
constexpr uint32_t kWorkWords = kMaxWords + 2;

void RequireWidth(uint32_t n)
{
    if (n == 0)
        throw KVS::ERange();
}

void RequireBounded(uint64_t n)
{
    if (n == 0 || n > kFineMaxHalves)
        throw KVS::ERange();
}

inline uint32_t LowSize(uint64_t sizes)
{
    return uint32_t(sizes);
}

inline uint32_t HighSize(uint64_t sizes)
{
    return uint32_t(sizes >> 32);
}

// Operands need not be 8-byte aligned (a 96-bit field may follow another), so
// words are moved with memcpy.
inline uint64_t LoadWord(const uint32_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void StoreWord(uint32_t* p, uint64_t w)
{
    std::memcpy(p, &w, sizeof w);
}

inline uint32_t SignFill(const uint32_t* a, uint32_t n)
{
    return int32_t(a[n - 1]) < 0 ? 0xFFFFFFFFu : 0u;
}

inline void Trim(const uint64_t* w, uint32_t& len)
{
    while (len > 0 && w[len - 1] == 0)
        --len;
}

// Loads |a| as words, trimmed; returns the sign of a. The words are first
// sign-extended, so the two's-complement negation of the most negative value
// reads back as its exact magnitude.
bool LoadMagnitude(uint64_t* w, uint32_t& len, const uint32_t* a, uint32_t n)
{
    const uint32_t full = n / 2;
    uint32_t words = full;
    for (uint32_t i = 0; i < full; ++i)
        w[i] = LoadWord(a + 2 * i);
    if (n & 1)
        w[words++] = uint64_t(int64_t(int32_t(a[n - 1])));
    const bool negative = int32_t(a[n - 1]) < 0;
    if (negative) {
        uint64_t carry = 1;
        for (uint32_t i = 0; i < words; ++i) {
            const u128 t = u128(~w[i]) + carry;
            w[i] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
    }
    len = words;
    Trim(w, len);
    return negative;
}

// Writes the magnitude w (len words) with the given sign into n halves,
// truncating to the width (callers have checked or guaranteed the fit).
void StoreSigned(uint32_t* out, const uint64_t* w, uint32_t len, uint32_t n, bool negative)
{
    uint64_t carry = negative ? 1 : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t wi = i / 2;
        uint32_t h = wi < len ? uint32_t(w[wi] >> (32 * (i & 1))) : 0u;
        if (negative) {
            const uint64_t t = uint64_t(uint32_t(~h)) + carry;
            h = uint32_t(t);
            carry = t >> 32;
        }
        out[i] = h;
    }
}

inline uint32_t BitLength(const uint64_t* w, uint32_t len)
{
    if (len == 0)
        return 0;
    return 64 * (len - 1) + (64 - uint32_t(__builtin_clzll(w[len - 1])));
}

// True when the magnitude with that sign is representable in n halves: up to
// 2^(32n-1) - 1 when positive, up to 2^(32n-1) (bit length 32n, a single bit)
// when negative.
bool MagnitudeFits(const uint64_t* w, uint32_t len, uint32_t n, bool negative)
{
    const uint32_t bits = BitLength(w, len);
    if (bits <= 32 * n - 1)
        return true;
    if (!negative || bits != 32 * n)
        return false;
    if (w[len - 1] != (uint64_t(1) << ((bits - 1) % 64)))
        return false;
    for (uint32_t i = 0; i + 1 < len; ++i) {
        if (w[i] != 0)
            return false;
    }
    return true;
}

// (hi:lo) / d for hi < d: the quotient fits one word.
inline uint64_t Div128By64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem)
{
#if defined(__x86_64__)
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    if (rem)
        *rem = r;
    return q;
#else
    const u128 u = (u128(hi) << 64) | lo;
    if (rem)
        *rem = uint64_t(u % d);
    return uint64_t(u / d);
#endif
}

// w *= f in place; returns the carry word out of the top.
uint64_t MulSmall(uint64_t* w, uint32_t len, uint64_t f)
{
    uint64_t carry = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const u128 t = u128(w[i]) * f + carry;
        w[i] = uint64_t(t);
        carry = uint64_t(t >> 64);
    }
    return carry;
}

void DivSmallExact(uint64_t* w, uint32_t len, uint64_t f)
{
    uint64_t rem = 0;
    for (uint32_t k = len; k-- > 0;)
        w[k] = Div128By64(rem, w[k], f, &rem);
}

// Compares u[r .. r + lv) with v[0 .. lv).
int CompareShifted(const uint64_t* u, uint32_t r, const uint64_t* v, uint32_t lv)
{
    for (uint32_t k = lv; k-- > 0;) {
        if (u[r + k] != v[k])
            return u[r + k] < v[k] ? -1 : 1;
    }
    return 0;
}

int CompareMagnitudes(const uint64_t* x, uint32_t lx, const uint64_t* y, uint32_t ly)
{
    if (lx != ly)
        return lx < ly ? -1 : 1;
    return CompareShifted(x, 0, y, lx);
}

// u -= q * v * 2^(64 s). The callers guarantee the result is not negative.
void SubtractMultiple(uint64_t* u, uint32_t lu, const uint64_t* v, uint32_t lv, uint32_t s, uint64_t q)
{
    uint64_t mulCarry = 0;
    uint64_t borrow = 0;
    for (uint32_t j = 0; j < lv; ++j) {
        const u128 p = u128(q) * v[j] + mulCarry;
        const uint64_t lo = uint64_t(p);
        mulCarry = uint64_t(p >> 64);
        const uint64_t x = u[s + j];
        const uint64_t d = x - lo;
        const uint64_t b1 = x < lo;
        const uint64_t d2 = d - borrow;
        const uint64_t b2 = d < borrow;
        u[s + j] = d2;
        borrow = b1 | b2;
    }
    for (uint32_t k = s + lv; k < lu && (mulCarry | borrow) != 0; ++k) {
        const uint64_t x = u[k];
        const uint64_t d = x - mulCarry;
        const uint64_t b1 = x < mulCarry;
        const uint64_t d2 = d - borrow;
        const uint64_t b2 = d < borrow;
        u[k] = d2;
        borrow = b1 | b2;
        mulCarry = 0;
    }
}

inline void AddToQuotient(uint64_t* q, uint32_t cap, uint32_t index, uint64_t value)
{
    if (!q)
        return;
    for (uint32_t k = index; k < cap && value != 0; ++k) {
        const uint64_t s = q[k] + value;
        value = s < value ? 1 : 0;
        q[k] = s;
    }
}

// Divides the magnitude u (lu words; the buffer has a spare word above) by the
// trimmed magnitude v (lv >= 1 words). Adds the quotient into q (cap words,
// zeroed by the caller; may be null) and leaves the remainder in u, trimmed.
//
// The divisor is first scaled by f = (2^64 - 1) / (t + 1), t its top word,
// which brings its top word t' close to 2^64 without growing it. Each quotient
// digit is then estimated from the dividend's top two words divided by t' + 1:
// the estimate never exceeds the true digit, so the subtraction never goes
// negative, and the shortfall (a few units at most) is made up by the
// following rounds.
void DivideMagnitudes(uint64_t* u, uint32_t& lu, const uint64_t* divisor, uint32_t lv, uint64_t* q, uint32_t cap)
{
    uint64_t v[kMaxWords];
    std::memcpy(v, divisor, lv * sizeof(uint64_t));
    uint64_t f = 1;
    if (v[lv - 1] != ~uint64_t(0))
        f = ~uint64_t(0) / (v[lv - 1] + 1);
    if (f > 1) {
        MulSmall(v, lv, f);
        const uint64_t carry = MulSmall(u, lu, f);
        if (carry != 0)
            u[lu++] = carry;
    }
    const uint64_t t = v[lv - 1];
    while (lu >= lv) {
        const uint32_t r = lu - lv;
        if (CompareShifted(u, r, v, lv) >= 0) {
            SubtractMultiple(u, lu, v, lv, r, 1);
            AddToQuotient(q, cap, r, 1);
        } else {
            if (r == 0)
                break;
            const uint64_t estimate =
                t == ~uint64_t(0) ? u[lu - 1] : Div128By64(u[lu - 1], u[lu - 2], t + 1, nullptr);
            SubtractMultiple(u, lu, v, lv, r - 1, estimate);
            AddToQuotient(q, cap, r - 1, estimate);
        }
        Trim(u, lu);
    }
    if (f > 1) {
        DivSmallExact(u, lu, f);
        Trim(u, lu);
    }
}

bool AddOrSub(uint32_t* out, const uint32_t* a, const uint32_t* b, uint32_t n, bool subtract)
{
    RequireWidth(n);
    // Every word below the top one runs through the unsigned carry chain; the
    // top unit (a 64-bit word for even n, a 32-bit half for odd n) is added
    // as a signed value, and its overflow is the overflow of the whole value.
    const uint32_t chained = (n & 1) ? n / 2 : n / 2 - 1;
    bool carry = false;
    for (uint32_t i = 0; i < chained; ++i) {
        const uint64_t x = LoadWord(a + 2 * i);
        const uint64_t y = LoadWord(b + 2 * i);
        uint64_t r;
        bool c1, c2;
        if (subtract) {
            c1 = __builtin_sub_overflow(x, y, &r);
            c2 = __builtin_sub_overflow(r, uint64_t(carry), &r);
        } else {
            c1 = __builtin_add_overflow(x, y, &r);
            c2 = __builtin_add_overflow(r, uint64_t(carry), &r);
        }
        StoreWord(out + 2 * i, r);
        carry = c1 | c2;
    }
    if (n & 1) {
        const int64_t x = int32_t(a[n - 1]);
        const int64_t y = int32_t(b[n - 1]);
        const int64_t r = subtract ? x - y - int64_t(carry) : x + y + int64_t(carry);
        out[n - 1] = uint32_t(r);
        return r < INT32_MIN || r > INT32_MAX;
    }
    const uint32_t top = 2 * chained;
    const __int128 x = int64_t(LoadWord(a + top));
    const __int128 y = int64_t(LoadWord(b + top));
    const __int128 r = subtract ? x - y - carry : x + y + carry;
    StoreWord(out + top, uint64_t(r));
    return r < INT64_MIN || r > INT64_MAX;
}

bool IsMostNegative(const uint32_t* a, uint32_t n)
{
    if (a[n - 1] != 0x80000000u)
        return false;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        if (a[i] != 0)
            return false;
    }
    return true;
}

} // namespace

bool FineAdd(uint32_t* out, const uint32_t* a, const uint32_t* b, uint32_t n)
{
    return AddOrSub(out, a, b, n, false);
}

bool FineSub(uint32_t* out, const uint32_t* a, const uint32_t* b, uint32_t n)
{
    return AddOrSub(out, a, b, n, true);
}

bool Add96Checked(uint32_t* out, const uint32_t* a, const uint32_t* b)
{
    return AddOrSub(out, a, b, 3, false);
}

bool Add224Checked(uint32_t* out, const uint32_t* a, const uint32_t* b)
{
    return AddOrSub(out, a, b, 7, false);
}

bool Sub96Checked(uint32_t* out, const uint32_t* a, const uint32_t* b)
{
    return AddOrSub(out, a, b, 3, true);
}

bool Sub224Checked(uint32_t* out, const uint32_t* a, const uint32_t* b)
{
    return AddOrSub(out, a, b, 7, true);
}

void FineMulWide(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes)
{
    const uint32_t n = LowSize(sizes);
    const uint32_t m = HighSize(sizes);
    RequireBounded(n);
    RequireBounded(m);
    RequireBounded(uint64_t(n) + m);
    uint64_t x[kMaxWords], y[kMaxWords], p[kWorkWords];
    uint32_t lx, ly;
    const bool nx = LoadMagnitude(x, lx, a, n);
    const bool ny = LoadMagnitude(y, ly, b, m);
    const uint32_t lp = lx + ly;
    std::memset(p, 0, lp * sizeof(uint64_t));
    for (uint32_t i = 0; i < lx; ++i) {
        uint64_t carry = 0;
        for (uint32_t j = 0; j < ly; ++j) {
            const u128 t = u128(x[i]) * y[j] + p[i + j] + carry;
            p[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        p[i + ly] = carry;
    }
    uint32_t len = lp;
    Trim(p, len);
    StoreSigned(out, p, len, n + m, len != 0 && nx != ny);
}

void FineMulInt32(uint32_t* out, const uint32_t* a, int32_t b, uint32_t n)
{
    const uint32_t half = uint32_t(b);
    FineMulWide(out, a, &half, FineSizes(n, 1));
}

bool FineDiv(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes)
{
    const uint32_t n = LowSize(sizes);
    const uint32_t m = HighSize(sizes);
    RequireBounded(n);
    RequireBounded(m);
    uint64_t x[kWorkWords], y[kMaxWords], q[kWorkWords];
    uint32_t lx, ly;
    const bool nx = LoadMagnitude(x, lx, a, n);
    const bool ny = LoadMagnitude(y, ly, b, m);
    if (ly == 0)
        return true;
    const uint32_t cap = lx + 1;
    std::memset(q, 0, cap * sizeof(uint64_t));
    DivideMagnitudes(x, lx, y, ly, q, cap);
    uint32_t lq = cap;
    Trim(q, lq);
    const bool negative = lq != 0 && nx != ny;
    const bool overflow = !MagnitudeFits(q, lq, n, negative);
    StoreSigned(out, q, lq, n, negative);
    return overflow;
}

bool FineMod(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes)
{
    const uint32_t n = LowSize(sizes);
    const uint32_t m = HighSize(sizes);
    RequireBounded(n);
    RequireBounded(m);
    uint64_t x[kWorkWords], y[kMaxWords];
    uint32_t lx, ly;
    const bool nx = LoadMagnitude(x, lx, a, n);
    LoadMagnitude(y, ly, b, m);
    if (ly == 0)
        return true;
    DivideMagnitudes(x, lx, y, ly, nullptr, 0);
    StoreSigned(out, x, lx, n, lx != 0 && nx);
    return false;
}

bool FineGcd(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes)
{
    const uint32_t n = LowSize(sizes);
    const uint32_t m = HighSize(sizes);
    RequireBounded(n);
    RequireBounded(m);
    uint64_t x[kWorkWords], y[kWorkWords];
    uint32_t lx, ly;
    LoadMagnitude(x, lx, a, n);
    LoadMagnitude(y, ly, b, m);
    if (lx == 0 || ly == 0)
        return true;
    const uint64_t* g;
    uint32_t lg;
    uint64_t single;
    for (;;) {
        if (lx == 1 && ly == 1) {
            uint64_t p = x[0], r = y[0];
            while (r != 0) {
                const uint64_t t = p % r;
                p = r;
                r = t;
            }
            single = p;
            g = &single;
            lg = 1;
            break;
        }
        const int c = CompareMagnitudes(x, lx, y, ly);
        if (c == 0) {
            g = x;
            lg = lx;
            break;
        }
        if (c > 0) {
            DivideMagnitudes(x, lx, y, ly, nullptr, 0);
            if (lx == 0) {
                g = y;
                lg = ly;
                break;
            }
        } else {
            DivideMagnitudes(y, ly, x, lx, nullptr, 0);
            if (ly == 0) {
                g = x;
                lg = lx;
                break;
            }
        }
    }
    const uint32_t k = n < m ? n : m;
    if (!MagnitudeFits(g, lg, k, false))
        return true;
    StoreSigned(out, g, lg, k, false);
    return false;
}

void FineFromInt64(uint32_t* out, int64_t v, uint32_t n)
{
    RequireWidth(n);
    const uint32_t fill = v < 0 ? 0xFFFFFFFFu : 0u;
    out[0] = uint32_t(uint64_t(v));
    if (n >= 2)
        out[1] = uint32_t(uint64_t(v) >> 32);
    for (uint32_t i = 2; i < n; ++i)
        out[i] = fill;
}

void FineFromInt32(uint32_t* out, int32_t v, uint32_t n)
{
    RequireWidth(n);
    const uint32_t fill = v < 0 ? 0xFFFFFFFFu : 0u;
    out[0] = uint32_t(v);
    for (uint32_t i = 1; i < n; ++i)
        out[i] = fill;
}

bool FineNeg(uint32_t* out, const uint32_t* a, uint32_t n)
{
    RequireWidth(n);
    const bool overflow = IsMostNegative(a, n);
    uint64_t carry = 1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t t = uint64_t(uint32_t(~a[i])) + carry;
        out[i] = uint32_t(t);
        carry = t >> 32;
    }
    return overflow;
}

bool FineAbs(uint32_t* out, const uint32_t* a, uint32_t n)
{
    RequireWidth(n);
    if (FineIsNegative(a, n))
        return FineNeg(out, a, n);
    if (out != a)
        std::memmove(out, a, n * sizeof(uint32_t));
    return false;
}

void FineResize(uint32_t* out, const uint32_t* a, uint64_t sizes)
{
    const uint32_t n = LowSize(sizes);
    const uint32_t m = HighSize(sizes);
    RequireWidth(n);
    RequireWidth(m);
    if (n < m)
        throw KVS::ERange();
    const uint32_t fill = SignFill(a, m);
    if (out != a)
        std::memmove(out, a, m * sizeof(uint32_t));
    for (uint32_t i = m; i < n; ++i)
        out[i] = fill;
}

bool FineNotInt32(const uint32_t* a, uint32_t n)
{
    RequireWidth(n);
    const uint32_t fill = int32_t(a[0]) < 0 ? 0xFFFFFFFFu : 0u;
    for (uint32_t i = 1; i < n; ++i) {
        if (a[i] != fill)
            return true;
    }
    return false;
}

bool FineIsZero(const uint32_t* a, uint32_t n)
{
    RequireWidth(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != 0)
            return false;
    }
    return true;
}

bool FineIsNegative(const uint32_t* a, uint32_t n)
{
    RequireWidth(n);
    return int32_t(a[n - 1]) < 0;
}

bool FineIsPositive(const uint32_t* a, uint32_t n)
{
    return !FineIsNegative(a, n) && !FineIsZero(a, n);
}

void ThrowFineOverflow()
{
    throw EFineOverflow();
}

void ThrowFineDivisionFailure(const uint32_t* divisor, uint32_t m)
{
    if (FineIsZero(divisor, m))
        throw KVS::EDivisionByZero();
    throw EFineOverflow();
}

void Fine192Add(Fine192& out, const Fine192& a, const Fine192& b)
{
    out = FineSum(a, b);
}

void Fine256Add(Fine256& out, const Fine256& a, const Fine256& b)
{
    out = FineSum(a, b);
}

bool Fine320Less(const Fine320& a, const Fine320& b)
{
    return FineLess(a, b);
}

bool Fine224Equal(const Fine224& a, const Fine224& b)
{
    return FineEqual(a, b);
}

void Fine224DivBy192(Fine224& out, const Fine224& a, const Fine192& b)
{
    out = FineQuotient(a, b);
}

void Fine64Abs(Fine64& out, const Fine64& a)
{
    out = FineMagnitude(a);
}

bool ExactPoint3::Equals(const ExactPoint3& a, const ExactPoint3& b)
{
    // Every difference is formed, so an overflow in a later component is
    // reported even when an earlier one already differs.
    const bool x = Fine224Equal(a.X, b.X);
    const bool y = Fine224Equal(a.Y, b.Y);
    const bool z = Fine224Equal(a.Z, b.Z);
    const bool w = FineEqual(a.W, b.W);
    return x && y && z && w;
}

void ExactPoint3::Reduce()
{
    ReduceHomogeneous(X, Y, Z, W);
}

} // namespace KVG
