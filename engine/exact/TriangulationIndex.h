// Indexes that let the polygon triangulation find what its steps look for
// without scanning every triangle: each directed edge's triangle, each
// vertex's triangles, each triangle's circle group, and the walk to the
// triangle under a point. They answer the same questions as the linear
// searches of TriangulationCore.h, so the triangles and their order stay
// exactly those of the plain steps:
//
//  - every triangle keeps the order of its making beside it (the slots of
//    removed triangles are taken again): removal keeps the order of the
//    others and new triangles come last, which is what the array operations
//    of the plain steps do, so the live triangles in that order are the
//    plain steps' array;
//  - a directed edge belongs to at most one triangle of a triangulation, so
//    "the first triangle with edge a -> b" is the one the edge map holds;
//  - the groups whose circle holds an inserted point are those of the
//    triangles around the point in a Delaunay triangulation, found by a walk
//    to the point and a flood through the neighbours whose circle holds it;
//    they are taken from the last made to the first, as the plain steps do.
//
// Should an index ever meet what a triangulation cannot hold (an edge of two
// triangles, a walk that leaves the hull or does not end), it throws
// Unindexable and the caller runs the plain steps instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine/exact/ExactKernels.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/TriangulationCore.h"
#include "platform/win/Memory.h"

namespace KVG::TriangulationIndex {

struct Unindexable {};

// Thrown by a mesh whose point insertions have carved more triangles than
// the limit it was given (Mesh::LimitCarving).
struct CarvingOverLimit {};

// std::allocator that makes a big block resident at once: the mesh's lists
// are written all over in an order no cache foresees, and a fault per page
// cost more than their work there.
template <class T>
struct ResidentAllocator {
    using value_type = T;
    ResidentAllocator() = default;
    template <class U>
    ResidentAllocator(const ResidentAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        T* block = std::allocator<T>().allocate(n);
        if (n * sizeof(T) >= (size_t(4) << 20))
            Win::PrepareForWriting(block, n * sizeof(T));
        return block;
    }
    void deallocate(T* block, size_t n) noexcept { std::allocator<T>().deallocate(block, n); }
    template <class U>
    bool operator==(const ResidentAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, ResidentAllocator<T>>;

// The stored words of a point: equal points have equal words.
template <class P>
struct Key {
    static constexpr size_t kWords = sizeof(P) / 4;
    static_assert(sizeof(P) % 4 == 0);
    uint32_t w[kWords];
    Key() = default;
    explicit Key(const P& p) { std::memcpy(w, &p, sizeof w); }
    bool operator==(const Key& o) const { return std::memcmp(w, o.w, sizeof w) == 0; }
};

inline uint64_t Mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// One multiply per word and one mix at the end: the maps are only searched,
// never walked, so the hash decides speed and nothing else.
template <class P>
inline uint64_t Fold(uint64_t h, const Key<P>& k)
{
    for (uint32_t v : k.w)
        h = (h ^ v) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
    return h;
}

template <class P>
struct KeyHash {
    size_t operator()(const Key<P>& k) const { return size_t(Mix(Fold(0, k), 0)); }
};

template <class P>
struct EdgeKey {
    Key<P> a, b;
    bool operator==(const EdgeKey& o) const { return a == o.a && b == o.b; }
};

template <class P>
struct EdgeKeyHash {
    size_t operator()(const EdgeKey<P>& k) const { return size_t(Mix(Fold(Fold(0, k.a), k.b), 0)); }
};

// Key -> int32_t by open addressing with linear probing, for the maps that
// are only searched and added to (cleared as a whole, never erased one by
// one): one flat list of slots instead of a node per entry. Never walked, so
// its order is no one's business.
template <class K, class H>
class FlatMap {
public:
    void reserve(size_t n)
    {
        size_t want = 16;
        while (want < 2 * n)
            want *= 2;
        if (want > slots_.size())
            Rehash(want);
    }

    size_t size() const { return count_; }

    // Only the slots taken are cleared: a map filled a little and cleared
    // often costs its entries, not its room.
    void clear()
    {
        for (size_t i : taken_)
            slots_[i].used = false;
        taken_.clear();
        count_ = 0;
    }

    int32_t* find(const K& k)
    {
        if (count_ == 0)
            return nullptr;
        for (size_t i = H()(k) & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used)
                return nullptr;
            if (s.key == k)
                return &s.value;
        }
    }

    std::pair<int32_t*, bool> try_emplace(const K& k, int32_t value)
    {
        if (2 * (count_ + 1) > slots_.size())
            Rehash(slots_.empty() ? 16 : 2 * slots_.size());
        size_t i = H()(k) & mask_;
        for (; slots_[i].used; i = (i + 1) & mask_) {
            if (slots_[i].key == k)
                return {&slots_[i].value, false};
        }
        Slot& s = slots_[i];
        s.key = k;
        s.value = value;
        s.used = true;
        taken_.push_back(i);
        ++count_;
        return {&s.value, true};
    }

private:
    struct Slot {
        K key;
        int32_t value;
        bool used;
    };

    void Rehash(size_t size)
    {
        std::vector<Slot> old(size, Slot{K{}, 0, false});
        old.swap(slots_);
        mask_ = size - 1;
        taken_.clear();
        for (const Slot& s : old) {
            if (!s.used)
                continue;
            size_t i = H()(s.key) & mask_;
            while (slots_[i].used)
                i = (i + 1) & mask_;
            slots_[i] = s;
            taken_.push_back(i);
        }
    }

    std::vector<Slot> slots_;
    std::vector<size_t> taken_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

// The sign of cross(b - a, p - a): > 0 when p lies left of a -> b.
inline int Orientation(IntPoint2 a, IntPoint2 b, IntPoint2 p)
{
    const __int128 c = __int128(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) -
                       __int128(int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// The point as a small integer point (|x|, |y| < 2^27), when it is one: then
// the circle tests below fit in 128 bits and are decided there.
inline bool SmallPoint(IntPoint2 p, IntPoint2& out)
{
    constexpr int32_t kLimit = 1 << 27;
    out = p;
    return p.x > -kLimit && p.x < kLimit && p.y > -kLimit && p.y < kLimit;
}

inline bool SmallPoint(const RationalPoint2& p, IntPoint2& out)
{
    const auto fits = [](const Fine96& v) {
        const uint32_t top = (v.h[0] & 0x80000000u) ? 0xFFFFFFFFu : 0;
        return v.h[1] == top && v.h[2] == top;
    };
    if (p.W.h[0] != 1 || p.W.h[1] != 0 || !fits(p.X) || !fits(p.Y))
        return false;
    return SmallPoint(IntPoint2{int32_t(p.X.h[0]), int32_t(p.Y.h[0])}, out);
}

inline int Orientation(const RationalPoint2& a, const RationalPoint2& b, const RationalPoint2& p)
{
    IntPoint2 ia, ib, ip;
    if (SmallPoint(a, ia) && SmallPoint(b, ib) && SmallPoint(p, ip))
        return Orientation(ia, ib, ip);
    // Both differences are scaled by positive weights: the sign is kept.
    const FineInt<10> c = FineCross5(HomogeneousDifference(a, b), HomogeneousDifference(a, p));
    return c.IsZero() ? 0 : (c.IsNegative() ? -1 : 1);
}

// Traits::Equal(p, q), decided on the coordinates when both points are small
// integer points (no checked difference can overflow there).
template <class Traits>
bool EqualFast(const RationalPoint2& p, const RationalPoint2& q)
{
    IntPoint2 a, b;
    if (SmallPoint(p, a) && SmallPoint(q, b))
        return a == b;
    return Traits::Equal(p, q);
}

template <class Traits>
bool EqualFast(IntPoint2 p, IntPoint2 q)
{
    return p == q;
}

// Traits::Crosses(a, b, q0, q1) by the integer test when every point is a
// small integer point: the same closed and open ends, no overflow possible.
template <class Traits, class P>
bool CrossesFast(const P& a, const P& b, const P& q0, const P& q1)
{
    IntPoint2 ia, ib, i0, i1;
    if (SmallPoint(a, ia) && SmallPoint(b, ib) && SmallPoint(q0, i0) && SmallPoint(q1, i1))
        return IntPredicates::Crosses(ia, ib, i0, i1);
    return Traits::Crosses(a, b, q0, q1);
}

// The in-circle determinant of d against a, b, c (positive when d lies
// inside and a, b, c run counter-clockwise) and the orientation of a, b, c,
// for small integer points (|x|, |y| < 2^27, as SmallPoint says): the
// differences stay below 2^28, their squares' sums and the cross products
// below 2^57, in 64 bits, and only the three products of the two need 128.
inline void CircleSigns(IntPoint2 a, IntPoint2 b, IntPoint2 c, IntPoint2 d, int& det, int& orient)
{
    const int64_t adx = int64_t(a.x) - d.x, ady = int64_t(a.y) - d.y;
    const int64_t bdx = int64_t(b.x) - d.x, bdy = int64_t(b.y) - d.y;
    const int64_t cdx = int64_t(c.x) - d.x, cdy = int64_t(c.y) - d.y;
    const int64_t al = adx * adx + ady * ady, bl = bdx * bdx + bdy * bdy, cl = cdx * cdx + cdy * cdy;
    const __int128 v = __int128(al) * (bdx * cdy - cdx * bdy) + __int128(bl) * (cdx * ady - adx * cdy) +
                       __int128(cl) * (adx * bdy - bdx * ady);
    det = v > 0 ? 1 : (v < 0 ? -1 : 0);
    orient = Orientation(a, b, c);
}

// Traits::InCircleOrOn(v, q), decided in 128 bits when every point is small
// and the triangle has area (the exact value either way).
template <class Traits, class P>
bool InCircleOrOnFast(const P* v, const P& q)
{
    IntPoint2 a, b, c, d;
    if (SmallPoint(v[0], a) && SmallPoint(v[1], b) && SmallPoint(v[2], c) && SmallPoint(q, d)) {
        int det, orient;
        CircleSigns(a, b, c, d, det, orient);
        if (orient != 0)
            return det == 0 || det == orient;
    }
    return Traits::InCircleOrOn(v, q);
}

// Traits::Collinear(a, b, p), decided in 128 bits when every point is small.
template <class Traits, class P>
bool CollinearFast(const P& a, const P& b, const P& p)
{
    IntPoint2 ia, ib, ip;
    if (SmallPoint(a, ia) && SmallPoint(b, ib) && SmallPoint(p, ip))
        return Orientation(ia, ib, ip) == 0;
    return Traits::Collinear(a, b, p);
}

// Traits::SameCircle(v, u) for two triangles with the common vertex v[2] =
// u[2]: one circle (hence one centre) exactly when u[0] and u[1] lie on the
// circle of v.
template <class Traits, class P>
bool SameFanCircleFast(const P* v, const P* u)
{
    IntPoint2 a, b, c, d, e;
    if (SmallPoint(v[0], a) && SmallPoint(v[1], b) && SmallPoint(v[2], c) && SmallPoint(u[0], d) &&
        SmallPoint(u[1], e) && EqualFast<Traits>(v[2], u[2])) {
        int det0, det1, orient;
        CircleSigns(a, b, c, d, det0, orient);
        CircleSigns(a, b, c, e, det1, orient);
        if (orient != 0)
            return det0 == 0 && det1 == 0;
    }
    return Traits::SameCircle(v, u);
}

// The circumcentre of an integer triangle as (x, y, den) in lowest terms with
// den > 0, coordinates taken from origin; false for collinear vertices.
struct Centre {
    __int128 x, y, den;
    bool operator==(const Centre& o) const { return x == o.x && y == o.y && den == o.den; }
};
struct CentreHash {
    size_t operator()(const Centre& c) const
    {
        uint64_t h = 0;
        for (__int128 v : {c.x, c.y, c.den}) {
            h = Mix(h, uint64_t(v));
            h = Mix(h, uint64_t(v >> 64));
        }
        return size_t(h);
    }
};

inline unsigned __int128 Gcd(unsigned __int128 a, unsigned __int128 b)
{
    while (b != 0) {
        const unsigned __int128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

inline bool CircumcentreOf(const IntPoint2 (&v)[3], IntPoint2 origin, Centre& c)
{
    const __int128 ax = int64_t(v[0].x) - origin.x, ay = int64_t(v[0].y) - origin.y;
    const __int128 bx = int64_t(v[1].x) - origin.x, by = int64_t(v[1].y) - origin.y;
    const __int128 cx = int64_t(v[2].x) - origin.x, cy = int64_t(v[2].y) - origin.y;
    __int128 den = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    if (den == 0)
        return false;
    const __int128 a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    __int128 x = a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by);
    __int128 y = a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax);
    if (den < 0) {
        den = -den;
        x = -x;
        y = -y;
    }
    const auto mag = [](__int128 t) { return static_cast<unsigned __int128>(t < 0 ? -t : t); };
    const unsigned __int128 g = Gcd(Gcd(mag(x), mag(y)), mag(den));
    c = Centre{x / __int128(g), y / __int128(g), den / __int128(g)};
    return true;
}

// A list under add-or-cancel (a new item removes the last listed exact
// reverse, else it is appended), each step found by a hash of the items.
// The live items of one key make a stack: the key's slot holds its top, each
// item the one listed before it. The slots are open-addressed by linear
// probing with 32 bits of the key's hash; the key itself is read back from
// the first item listed under it (items never change), so no slot allocates.
template <class P, class E>
class CancellingList {
public:
    explicit CancellingList(size_t expected = 0)
    {
        items_.reserve(expected);
        alive_.reserve(expected);
        below_.reserve(expected);
        size_t size = 16;
        while (size < 2 * expected)
            size *= 2;
        Rehash(size);
    }
    void AddOrCancel(const P& a, const P& b)
    {
        const Key<P> ka(a), kb(b);
        const uint32_t reverseHash = Hash(kb, ka);
        for (size_t i = size_t(reverseHash) & mask_; slots_[i].first >= 0; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.hash != reverseHash || !Holds(s.first, kb, ka))
                continue;
            if (s.top < 0)
                break;
            alive_[size_t(s.top)] = 0;
            --aliveCount_;
            s.top = below_[size_t(s.top)];
            return;
        }
        const uint32_t hash = Hash(ka, kb);
        size_t i = size_t(hash) & mask_;
        for (; slots_[i].first >= 0; i = (i + 1) & mask_)
            if (slots_[i].hash == hash && Holds(slots_[i].first, ka, kb))
                break;
        const int32_t at = int32_t(items_.size());
        if (slots_[i].first < 0) {
            if (2 * (used_ + 1) > slots_.size()) {
                Rehash(2 * slots_.size());
                for (i = size_t(hash) & mask_; slots_[i].first >= 0; i = (i + 1) & mask_) {
                }
            }
            slots_[i] = Slot{hash, at, -1};
            ++used_;
        }
        below_.push_back(slots_[i].top);
        slots_[i].top = at;
        E e;
        e.p0 = a;
        e.p1 = b;
        items_.push_back(e);
        alive_.push_back(1);
        ++aliveCount_;
    }
    // The live items in their order.
    template <class Out>
    void AssignTo(Out& out) const
    {
        size_t at = 0;
        KVS::AssignGenerated(out, int32_t(aliveCount_), [&](E* slot, int32_t) {
            while (!alive_[at])
                ++at;
            *slot = items_[at++];
        });
    }

private:
    struct Slot {
        uint32_t hash;
        int32_t first; // the first item listed under the key; < 0 for an empty slot
        int32_t top;   // the key's last live item, < 0 for none
    };

    static uint32_t Hash(const Key<P>& a, const Key<P>& b)
    {
        return uint32_t(Mix(Fold(Fold(0, a), b), 0));
    }

    bool Holds(int32_t item, const Key<P>& a, const Key<P>& b) const
    {
        const E& e = items_[size_t(item)];
        return Key<P>(e.p0) == a && Key<P>(e.p1) == b;
    }

    void Rehash(size_t size)
    {
        std::vector<Slot> old(size, Slot{0, -1, -1});
        old.swap(slots_);
        mask_ = size - 1;
        for (const Slot& s : old) {
            if (s.first < 0)
                continue;
            size_t i = size_t(s.hash) & mask_;
            while (slots_[i].first >= 0)
                i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<E> items_;
    std::vector<uint8_t> alive_;
    std::vector<int32_t> below_;
    size_t aliveCount_ = 0;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

// Each live directed edge's triangle: open addressing by linear probing,
// slots of 32 bits of the edge's hash and its triangle, the edge itself read
// back from the triangle (which holds it in some rotation). Removal shifts
// the later slots of the run back, so a search stops at the first empty slot.
template <class Traits>
class EdgeTable {
public:
    using P = typename Traits::Point;
    using Tri = typename Traits::Triangle;

    void Reserve(size_t edges)
    {
        size_t want = 16;
        while (want < 2 * edges)
            want *= 2;
        if (want > slots_.size())
            Rehash(want);
    }

    // The slots of a triangle's three edges are asked for at once: their
    // misses overlap instead of coming one after the other.
    void Prefetch(const Tri& t) const
    {
        if (slots_.empty())
            return;
        for (int k = 0; k < 3; ++k)
            __builtin_prefetch(&slots_[size_t(Hash(Key<P>(t.V[k]), Key<P>(t.V[(k + 1) % 3]))) & mask_]);
    }

    // Likewise for the edges of its three neighbours (its edges reversed).
    void PrefetchReverse(const Tri& t) const
    {
        if (slots_.empty())
            return;
        for (int k = 0; k < 3; ++k)
            __builtin_prefetch(&slots_[size_t(Hash(Key<P>(t.V[(k + 1) % 3]), Key<P>(t.V[k]))) & mask_]);
    }

    int32_t Find(const LargeVector<Tri>& tris, const P& a, const P& b) const
    {
        if (slots_.empty())
            return -1;
        const Key<P> ka(a), kb(b);
        const uint32_t h = Hash(ka, kb);
        for (size_t i = size_t(h) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.id < 0)
                return -1;
            if (s.hash == h && Holds(tris[size_t(s.id)], ka, kb))
                return s.id;
        }
    }

    // False when the edge is already listed.
    bool Insert(const LargeVector<Tri>& tris, const P& a, const P& b, int32_t id)
    {
        if (2 * (count_ + 1) > slots_.size())
            Rehash(slots_.empty() ? 16 : 2 * slots_.size());
        const Key<P> ka(a), kb(b);
        const uint32_t h = Hash(ka, kb);
        size_t i = size_t(h) & mask_;
        for (; slots_[i].id >= 0; i = (i + 1) & mask_) {
            if (slots_[i].hash == h && Holds(tris[size_t(slots_[i].id)], ka, kb))
                return false;
        }
        slots_[i] = Slot{h, id};
        ++count_;
        return true;
    }

    void Erase(const LargeVector<Tri>& tris, const P& a, const P& b)
    {
        if (slots_.empty())
            return;
        const Key<P> ka(a), kb(b);
        const uint32_t h = Hash(ka, kb);
        size_t i = size_t(h) & mask_;
        for (;; i = (i + 1) & mask_) {
            if (slots_[i].id < 0)
                return;
            if (slots_[i].hash == h && Holds(tris[size_t(slots_[i].id)], ka, kb))
                break;
        }
        --count_;
        for (size_t j = (i + 1) & mask_; slots_[j].id >= 0; j = (j + 1) & mask_) {
            const size_t home = size_t(slots_[j].hash) & mask_;
            // Slot j may move to the hole at i unless its home lies
            // cyclically in (i, j].
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{0, -1};
    }

private:
    struct Slot {
        uint32_t hash;
        int32_t id;
    };

    static uint32_t Hash(const Key<P>& a, const Key<P>& b) { return uint32_t(Mix(Fold(Fold(0, a), b), 0)); }

    static bool Holds(const Tri& t, const Key<P>& a, const Key<P>& b)
    {
        for (int k = 0; k < 3; ++k)
            if (Key<P>(t.V[k]) == a && Key<P>(t.V[(k + 1) % 3]) == b)
                return true;
        return false;
    }

    void Rehash(size_t size)
    {
        LargeVector<Slot> old(size, Slot{0, -1});
        old.swap(slots_);
        mask_ = size - 1;
        for (const Slot& s : old) {
            if (s.id < 0)
                continue;
            size_t i = size_t(s.hash) & mask_;
            while (slots_[i].id >= 0)
                i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    LargeVector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

// A triangulation under point and segment insertion, indexed.
template <class Traits>
class Mesh {
public:
    using P = typename Traits::Point;
    using Tri = typename Traits::Triangle;
    using Edge = typename Traits::Edge;
    using Core = TriangulationCore::Core<Traits>;

    // Takes the grouped triangles of the plain steps (groups as ranges).
    Mesh(const KVS::DynArray<Tri>& tris, const KVS::DynArray<TriangleGroup>& groups)
    {
        for (int32_t i = 0; i < tris.count; ++i)
            Add(tris.items[i], -1);
        for (int32_t g = 0; g < groups.count; ++g) {
            const TriangleGroup r = groups.items[g];
            if (r.begin < 0 || r.end > tris.count || r.begin >= r.end)
                throw KVS::ERange();
            groups_.push_back(Group{int32_t(members_.size()), r.end - r.begin, r.begin, 0});
            for (int32_t i = r.begin; i < r.end; ++i) {
                group_[i] = g;
                members_.push_back(i);
            }
        }
    }

    // Room for the triangles and edges of about points insertions, so that
    // the lists and maps do not keep growing on the way.
    void Reserve(size_t points)
    {
        // Slots are taken again once freed: about the live triangles, one
        // per insertion (two for each point of a ring, which goes in twice),
        // with room for those a segment carves and remakes. The lists are
        // made resident at once, so room never used costs its first touch.
        const size_t live = points + points / 8 + tris_.size() + 64;
        tris_.reserve(live);
        alive_.reserve(live);
        group_.reserve(live);
        visit_.reserve(live);
        made_.reserve(live);
        free_.reserve(live);
        // A point inserted makes six to nine groups of one triangle each (on
        // a ring every point is inserted twice; a wobbly ring's fans are
        // wider than a circle's).
        const size_t groups = 9 * points + groups_.size();
        groups_.reserve(groups);
        members_.reserve(groups);
        // About two live triangles more per point inserted twice over.
        edges_.Reserve(3 * points + 3 * tris_.size());
    }

    int32_t Find(const P& a, const P& b) const
    {
        return edges_.Find(tris_, a, b);
    }

    // From here on a point insertion that would take the triangles its
    // insertions have carved past base + perPoint for each point inserted so
    // far (this one included) throws CarvingOverLimit, before it changes
    // anything.
    void LimitCarving(uint64_t base, uint64_t perPoint)
    {
        carveBase_ = base;
        carvePerPoint_ = perPoint;
    }

    // InsertPoint of the plain steps.
    void InsertPoint(KVS::DynArray<Edge>& cavity, const P& p)
    {
        // A ring vertex comes twice in a row (the end of one piece, the start
        // of the next). Every group the first time left standing has p
        // outside its circle, and every group it made has p as a vertex: the
        // groups whose circle holds p are exactly those made for it.
        again_ = justMade_ && Key<P>(p) == Key<P>(justPoint_);
        justMade_ = false;
        conflict_.clear();
        if (again_) {
            for (int32_t g = int32_t(groups_.size()) - 1; g >= justGroups_; --g)
                conflict_.push_back(g);
        } else {
            Flood(p);
        }
        CarveAndFill(cavity, p);
        justMade_ = true;
        justPoint_ = p;
    }

private:
    // The groups whose circle holds p, flooded from the triangle under it.
    void Flood(const P& p)
    {
        const int32_t start = Locate(p);
        // A group keeps its stamp in 31 bits: past them every mark starts
        // over (never on any ring that fits in memory).
        if (++stamp_ == 1u << 31) {
            std::fill(visit_.begin(), visit_.end(), 0u);
            for (Group& g : groups_)
                g.seen = 0;
            stamp_ = 1;
        }
        stack_.clear();
        stack_.push_back(start);
        Mark(start);
        while (!stack_.empty()) {
            const int32_t t = stack_.back();
            stack_.pop_back();
            const int32_t g = group_[t];
            if (g < 0)
                throw Unindexable();
            Group& group = groups_[size_t(g)];
            if (group.seen >> 1 != stamp_) {
                const bool holds = InCircleOrOnFast<Traits>(tris_[group.first].V, p);
                group.seen = stamp_ << 1 | uint32_t(holds);
                if (holds)
                    conflict_.push_back(g);
            }
            if (!(group.seen & 1))
                continue;
            for (int32_t m : Members(g)) {
                Mark(m);
                edges_.PrefetchReverse(tris_[m]);
                for (int k = 0; k < 3; ++k) {
                    const int32_t n = Find(tris_[m].V[(k + 1) % 3], tris_[m].V[k]);
                    if (n >= 0 && Mark(n))
                        stack_.push_back(n);
                }
            }
        }
        std::sort(conflict_.begin(), conflict_.end(), [](int32_t a, int32_t b) { return a > b; });
    }

    // The cavity of the groups in conflict_ (the last made first) and its fan
    // round p, as the plain steps make them.
    void CarveAndFill(KVS::DynArray<Edge>& cavity, const P& p)
    {
        justGroups_ = int32_t(groups_.size());
        pending_.clear();
        size_t removed = 0;
        for (int32_t g : conflict_)
            removed += size_t(groups_[g].count);
        carved_ += removed;
        ++carvings_;
        if (carved_ > carveBase_ + carvePerPoint_ * carvings_)
            throw CarvingOverLimit();
        // A large cavity cancels its sides by a hash of the reverse side: the
        // same outline in the same order as the scan of the listed sides.
        const bool hashed = cavity.count == 0 && removed > 16;
        if (hashed) {
            sides_.clear();
            sideAlive_.clear();
            sideBelow_.clear();
            sideAt_.clear();
        }
        const auto side = [&](const P& a, const P& b) {
            if (!hashed) {
                AddOrCancel(cavity, a, b);
                return;
            }
            int32_t* reverse = sideAt_.find(EdgeKey<P>{Key<P>(b), Key<P>(a)});
            if (reverse && *reverse >= 0) {
                sideAlive_[size_t(*reverse)] = 0;
                *reverse = sideBelow_[size_t(*reverse)];
                return;
            }
            // The live sides of one key make a stack: the map holds its top.
            auto [top, fresh] = sideAt_.try_emplace(EdgeKey<P>{Key<P>(a), Key<P>(b)}, -1);
            sideBelow_.push_back(*top);
            *top = int32_t(sides_.size());
            Edge e;
            e.p0 = a;
            e.p1 = b;
            sides_.push_back(e);
            sideAlive_.push_back(1);
        };
        // The edge slots the removals erase, asked for all at once: their
        // misses overlap instead of coming one after the other.
        if (!again_)
            for (int32_t g : conflict_)
                for (int32_t m : Members(g))
                    edges_.Prefetch(tris_[m]);
        for (int32_t g : conflict_) {
            for (int32_t m : Members(g)) {
                const Tri tri = tris_[m];
                side(tri.V[0], tri.V[1]);
                side(tri.V[1], tri.V[2]);
                side(tri.V[2], tri.V[0]);
                if (again_)
                    Detach(m);
                else
                    Remove(m);
            }
            groups_[g].count = 0;
        }
        if (hashed) {
            for (size_t i = 0; i < sides_.size(); ++i)
                if (sideAlive_[i])
                    KVS::Append(cavity, sides_[i]);
        }

        int32_t kept = 0;
        for (int32_t i = 0; i < cavity.count; ++i) {
            if (!CollinearFast<Traits>(cavity.items[i].p0, cavity.items[i].p1, p))
                cavity.items[kept++] = cavity.items[i];
        }
        cavity.count = kept;
        // Likewise the slots of the fan's edges, listed or looked for next.
        for (int32_t i = 0; i < cavity.count; ++i)
            edges_.Prefetch(TriangulationCore::Make<Tri>(cavity.items[i].p0, cavity.items[i].p1, p));

        if (cavity.count > 16 && FanByCentre(cavity, p)) {
            for (size_t f = 0; f + 1 < fanStart_.size(); ++f) {
                const int32_t g = int32_t(groups_.size());
                groups_.push_back(Group{int32_t(members_.size()), fanStart_[f + 1] - fanStart_[f], -1, 0});
                for (int32_t k = fanStart_[f]; k < fanStart_[f + 1]; ++k) {
                    const Edge& e = cavity.items[fanOrder_[size_t(k)]];
                    members_.push_back(Place(TriangulationCore::Make<Tri>(e.p0, e.p1, p), g));
                }
                groups_[size_t(g)].first = members_[size_t(groups_[size_t(g)].begin)];
            }
            ReleasePending();
            cavity.count = 0;
            hint_ = lastAdded_;
            return;
        }
        int32_t i = 0;
        while (i < cavity.count) {
            const Tri first = TriangulationCore::Make<Tri>(cavity.items[i].p0, cavity.items[i].p1, p);
            int32_t last = i;
            for (int32_t j = i + 1; j < cavity.count; ++j) {
                const Tri t = TriangulationCore::Make<Tri>(cavity.items[j].p0, cavity.items[j].p1, p);
                if (SameFanCircleFast<Traits>(first.V, t.V)) {
                    TriangulationCore::MoveItem(cavity, last + 1, j);
                    ++last;
                }
            }
            const int32_t g = int32_t(groups_.size());
            groups_.push_back(Group{int32_t(members_.size()), last - i + 1, -1, 0});
            for (int32_t j = i; j <= last; ++j)
                members_.push_back(Place(TriangulationCore::Make<Tri>(cavity.items[j].p0, cavity.items[j].p1, p), g));
            groups_[size_t(g)].first = members_[size_t(groups_[size_t(g)].begin)];
            i = last + 1;
        }
        ReleasePending();
        cavity.count = 0;
        hint_ = lastAdded_;
    }

public:
    // InsertSegment of the plain steps.
    void InsertSegment(KVS::DynArray<Edge>& cavity, const P& a, const P& b)
    {
        justMade_ = false;
        int32_t index = -1;
        P start[3];
        if (!incidentBuilt_)
            BuildIncident();
        const int32_t* it = vertexOf_.find(Key<P>(a));
        if (it) {
            const auto first = [&](const Listed* l, const Listed* e) {
                for (; l != e && index < 0; ++l)
                    if (alive_[l->id] && made_[l->id] == l->made && OppositeSideCrossed(tris_[l->id], a, b, start))
                        index = l->id;
            };
            const size_t v = size_t(*it);
            first(listed_.data() + listedStart_[v], listed_.data() + listedStart_[v + 1]);
            for (int32_t n = v < laterHead_.size() ? laterHead_[v] : -1; n >= 0 && index < 0;) {
                const LaterNode& l = Node(n);
                if (alive_[l.id] && made_[l.id] == l.made && OppositeSideCrossed(tris_[l.id], a, b, start))
                    index = l.id;
                n = l.next;
            }
        }
        if (index < 0)
            return;
        cavity.count = 0;
        KVS::DynArray<Tri> out;
        struct Release {
            KVS::DynArray<Tri>& o;
            ~Release() { KVS::DynArrayFree(o); }
        } release{out};
        CarveAlong(cavity, out, a, b, index, start);
        if (!Core::OutlineHoldsEveryCorner(out.count, cavity.count) || Core::OutlinePassesACornerTwice(cavity)) {
            Core::FlipAlong(out, a, b);
        } else {
            out.count = 0;
            if (cavity.count > 0) {
                const int32_t k = Core::ChainCavity(cavity, a, b);
                Core::FillPocket(cavity, 0, k, out);
                Core::FillPocket(cavity, k + 1, cavity.count - 1, out);
            }
        }
        for (int32_t i = 0; i < out.count; ++i)
            Add(out.items[i], -1);
        cavity.count = 0;
    }

    Tri& At(int32_t id) { return tris_[id]; }

    // The live triangles in array order.
    void Collect(KVS::DynArray<Tri>& out, std::vector<int32_t>& idOf, std::vector<int32_t>& indexOf) const
    {
        idOf = LiveInArrayOrder();
        indexOf.assign(tris_.size(), -1);
        for (size_t i = 0; i < idOf.size(); ++i)
            indexOf[size_t(idOf[i])] = int32_t(i);
        KVS::AssignGenerated(out, int32_t(idOf.size()),
                             [&](Tri* slot, int32_t i) { *slot = tris_[size_t(idOf[size_t(i)])]; });
    }

private:
    // What the flood asks of a group sits in one place: its first member
    // (whose circle is the group's) and whether that circle held the point
    // of the flood that last looked at it.
    struct Group {
        int32_t begin; // members_[begin .. begin + count): the members in array order
        int32_t count; // 0 once taken
        int32_t first;
        uint32_t seen; // the stamp of that flood, times two, plus one when the circle held its point
    };

    // A group's members never change once it is made: they sit side by side
    // in one list, and no group allocates.
    struct MemberRange {
        const int32_t* b;
        const int32_t* e;
        const int32_t* begin() const { return b; }
        const int32_t* end() const { return e; }
    };
    MemberRange Members(int32_t g) const
    {
        const int32_t* first = members_.data() + groups_[g].begin;
        return MemberRange{first, first + groups_[g].count};
    }

    // The grouping of the fan of p over the cavity sides, by the exact
    // centre of each fan triangle's circle (the fan triangles share p, so
    // one circle is one centre): the groups in the order of their first
    // side, each with its sides in their order, which is where the exchanges
    // of the plain grouping put them. False, with nothing set, unless every
    // point is a small integer point and every fan triangle has area.
    bool FanByCentre(const KVS::DynArray<Edge>& cavity, const P& p)
    {
        IntPoint2 ip;
        if (!SmallPoint(p, ip))
            return false;
        const size_t n = size_t(cavity.count);
        fanCentre_.resize(n);
        for (size_t j = 0; j < n; ++j) {
            IntPoint2 v[3];
            if (!SmallPoint(cavity.items[j].p0, v[0]) || !SmallPoint(cavity.items[j].p1, v[1]))
                return false;
            v[2] = ip;
            if (!CircumcentreOf(v, ip, fanCentre_[j]))
                return false;
        }
        fanGroupOf_.clear();
        fanGroup_.resize(n);
        fanStart_.clear();
        for (size_t j = 0; j < n; ++j) {
            auto [it, fresh] = fanGroupOf_.try_emplace(fanCentre_[j], int32_t(fanStart_.size()));
            if (fresh)
                fanStart_.push_back(0);
            fanGroup_[j] = *it;
            ++fanStart_[size_t(*it)];
        }
        int32_t sum = 0;
        for (int32_t& c : fanStart_) {
            const int32_t size = c;
            c = sum;
            sum += size;
        }
        fanStart_.push_back(sum);
        fanOrder_.resize(n);
        fanFill_.assign(fanStart_.begin(), fanStart_.end() - 1);
        for (size_t j = 0; j < n; ++j)
            fanOrder_[size_t(fanFill_[size_t(fanGroup_[j])]++)] = int32_t(j);
        return true;
    }

    // Core::AddOrCancel and Core::OppositeSideCrossed over the fast tests.
    static void AddOrCancel(KVS::DynArray<Edge>& list, const P& a, const P& b)
    {
        for (int32_t i = list.count; i > 0; --i) {
            const Edge& e = list.items[i - 1];
            if (EqualFast<Traits>(e.p0, b) && EqualFast<Traits>(e.p1, a)) {
                TriangulationCore::RemoveRange(list, i - 1, i);
                return;
            }
        }
        Edge e;
        e.p0 = a;
        e.p1 = b;
        KVS::Append(list, e);
    }

    static bool OppositeSideCrossed(const Tri& t, const P& a, const P& b, P start[3])
    {
        for (int v = 0; v < 3; ++v) {
            if (!EqualFast<Traits>(t.V[v], a))
                continue;
            const P& c1 = t.V[(v + 1) % 3];
            const P& c2 = t.V[(v + 2) % 3];
            if (!CrossesFast<Traits>(a, b, c1, c2))
                return false;
            start[0] = a;
            start[1] = c1;
            start[2] = c2;
            return true;
        }
        return false;
    }

    // The triangles of each vertex are only asked for once the segments go
    // in: listed then, from the live triangles in array order, and kept from
    // there on (the dead ones the lists would have held are skipped anyway).
    void BuildIncident()
    {
        incidentBuilt_ = true;
        const std::vector<int32_t> ids = LiveInArrayOrder();
        std::vector<int32_t> vertex(3 * ids.size());
        // A triangulation has about half as many vertices as triangles.
        vertexOf_.reserve(ids.size() / 2 + 64);
        for (size_t i = 0; i < ids.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                auto [it, fresh] = vertexOf_.try_emplace(Key<P>(tris_[size_t(ids[i])].V[k]), int32_t(vertexOf_.size()));
                vertex[3 * i + size_t(k)] = *it;
            }
        }
        listedStart_.assign(vertexOf_.size() + 1, 0);
        for (int32_t v : vertex)
            ++listedStart_[size_t(v) + 1];
        for (size_t v = 1; v < listedStart_.size(); ++v)
            listedStart_[v] += listedStart_[v - 1];
        std::vector<size_t> fill(listedStart_.begin(), listedStart_.end() - 1);
        listed_.resize(vertex.size());
        for (size_t i = 0; i < vertex.size(); ++i) {
            const int32_t id = ids[i / 3];
            listed_[fill[size_t(vertex[i])]++] = Listed{id, made_[size_t(id)]};
        }
    }

    // A triangle made once the vertex lists stand: listed after them.
    void ListLater(const Key<P>& vertex, int32_t id)
    {
        auto [it, fresh] = vertexOf_.try_emplace(vertex, int32_t(vertexOf_.size()));
        if (fresh)
            listedStart_.push_back(listedStart_.back());
        const size_t v = size_t(*it);
        // Grown by half at a time: a list past the vertices made is empty,
        // as one not yet grown to would be.
        if (laterHead_.size() <= v) {
            const size_t size = std::max(v + 1, laterHead_.size() + laterHead_.size() / 2);
            laterHead_.resize(size, -1);
            laterTail_.resize(size, -1);
        }
        if (laterCount_ >= size_t(INT32_MAX))
            throw std::bad_alloc();
        if (laterCount_ % kNodeBlock == 0) {
            laterBlocks_.emplace_back();
            laterBlocks_.back().reserve(kNodeBlock);
        }
        const int32_t node = int32_t(laterCount_++);
        laterBlocks_.back().push_back(LaterNode{made_[size_t(id)], id, -1});
        if (laterTail_[v] < 0)
            laterHead_[v] = node;
        else
            Node(laterTail_[v]).next = node;
        laterTail_[v] = node;
    }

    // The ids of the live triangles by their making: the order of the plain
    // steps' array, whichever slots they sit in.
    std::vector<int32_t> LiveInArrayOrder() const
    {
        std::vector<int32_t> ids;
        for (size_t id = 0; id < tris_.size(); ++id)
            if (alive_[id])
                ids.push_back(int32_t(id));
        std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) { return made_[size_t(a)] < made_[size_t(b)]; });
        return ids;
    }

    bool Mark(int32_t t)
    {
        if (visit_[t] == stamp_)
            return false;
        visit_[t] = stamp_;
        return true;
    }

    // A freed slot is taken first (the last freed), so that the slots stay
    // about as many as the live triangles and their memory stays warm;
    // made_ keeps the order of making, the array order of the plain steps.
    int32_t Add(const Tri& t, int32_t group)
    {
        int32_t id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = int32_t(tris_.size());
            tris_.emplace_back();
            alive_.push_back(0);
            group_.push_back(-1);
            visit_.push_back(0);
            made_.push_back(0);
        }
        edges_.Prefetch(t);
        Fill(id, t, group);
        for (int k = 0; k < 3; ++k) {
            if (!edges_.Insert(tris_, t.V[k], t.V[(k + 1) % 3], id))
                throw Unindexable();
        }
        return id;
    }

    // Everything of Add but the edges.
    void Fill(int32_t id, const Tri& t, int32_t group)
    {
        tris_[size_t(id)] = t;
        alive_[size_t(id)] = 1;
        group_[size_t(id)] = group;
        visit_[size_t(id)] = 0;
        made_[size_t(id)] = madeCount_;
        ++madeCount_;
        lastAdded_ = id;
        if (incidentBuilt_) {
            for (int k = 0; k < 3; ++k)
                ListLater(Key<P>(t.V[k]), id);
        }
    }

    // A triangle of a second insertion is taken out with its edges left
    // listed: the fan made again is mostly the same triangles, which then
    // take their old slots back without touching the edge table.
    void Detach(int32_t id)
    {
        if (!alive_[id])
            throw Unindexable();
        alive_[id] = 0;
        pending_.push_back(id);
    }

    // Add(t, group), or the detached triangle of the same vertices in the
    // same turn taken back in its slot. A detached triangle that t does not
    // match releases its edges (and every other one with it) before t's are
    // listed, so no edge stands listed twice.
    int32_t Place(const Tri& t, int32_t group)
    {
        if (pending_.empty())
            return Add(t, group);
        const int32_t id = edges_.Find(tris_, t.V[0], t.V[1]);
        if (id >= 0 && !alive_[size_t(id)] && SameTurn(tris_[size_t(id)], t)) {
            Fill(id, t, group);
            return id;
        }
        ReleasePending();
        return Add(t, group);
    }

    // The detached triangles not taken back: removed for good.
    void ReleasePending()
    {
        for (int32_t id : pending_)
            if (!alive_[size_t(id)])
                edges_.Prefetch(tris_[size_t(id)]);
        for (int32_t id : pending_) {
            if (alive_[size_t(id)])
                continue;
            const Tri& t = tris_[size_t(id)];
            for (int k = 0; k < 3; ++k)
                edges_.Erase(tris_, t.V[k], t.V[(k + 1) % 3]);
            free_.push_back(id);
        }
        pending_.clear();
    }

    static bool SameTurn(const Tri& u, const Tri& t)
    {
        for (int r = 0; r < 3; ++r)
            if (Key<P>(u.V[r]) == Key<P>(t.V[0]) && Key<P>(u.V[(r + 1) % 3]) == Key<P>(t.V[1]) &&
                Key<P>(u.V[(r + 2) % 3]) == Key<P>(t.V[2]))
                return true;
        return false;
    }

    void Remove(int32_t id)
    {
        if (!alive_[id])
            throw Unindexable();
        alive_[id] = 0;
        const Tri& t = tris_[id];
        edges_.Prefetch(t);
        for (int k = 0; k < 3; ++k)
            edges_.Erase(tris_, t.V[k], t.V[(k + 1) % 3]);
        free_.push_back(id);
    }

    // A live triangle that holds p (inside or on its sides), by a walk.
    int32_t Locate(const P& p)
    {
        int32_t t = hint_;
        while (t >= 0 && !alive_[t])
            --t;
        if (t < 0)
            throw Unindexable();
        const size_t limit = 4 * size_t(madeCount_) + 64;
        for (size_t steps = 0; steps < limit; ++steps) {
            const Tri& tri = tris_[t];
            int32_t next = -1;
            for (int k = 0; k < 3 && next < 0; ++k) {
                const P& a = tri.V[k];
                const P& b = tri.V[(k + 1) % 3];
                if (Orientation(a, b, p) > 0) {
                    next = Find(b, a);
                    if (next < 0)
                        throw Unindexable(); // outside the hull
                }
            }
            if (next < 0)
                return t;
            t = next;
        }
        throw Unindexable();
    }

    // CarveAlong of the plain steps.
    void CarveAlong(KVS::DynArray<Edge>& boundary, KVS::DynArray<Tri>& removed, const P& a, const P& b, int32_t index,
                    const P (&start)[3])
    {
        P t[3] = {start[0], start[1], start[2]};
        for (;;) {
            Remove(index);
            KVS::Append(removed, TriangulationCore::Make<Tri>(t[0], t[1], t[2]));
            AddOrCancel(boundary, t[0], t[1]);
            AddOrCancel(boundary, t[1], t[2]);
            AddOrCancel(boundary, t[2], t[0]);
            const int32_t n = Find(t[2], t[1]);
            if (n < 0)
                throw KVS::EInternal();
            Tri neighbour = tris_[n];
            int k = 0;
            while (k < 3 &&
                   !(EqualFast<Traits>(neighbour.V[k], t[2]) && EqualFast<Traits>(neighbour.V[(k + 1) % 3], t[1])))
                ++k;
            if (k == 3)
                throw Unindexable();
            Core::RotateEdgeToOne(neighbour, k);
            const P o = neighbour.V[0];
            if (CrossesFast<Traits>(a, b, o, t[2])) {
                const P next[3] = {t[1], o, t[2]};
                std::copy(next, next + 3, t);
            } else if (CrossesFast<Traits>(a, b, t[1], o)) {
                const P next[3] = {t[2], t[1], o};
                std::copy(next, next + 3, t);
            } else {
                if (!EqualFast<Traits>(o, b))
                    throw KVS::EInternal();
                Remove(n);
                KVS::Append(removed, TriangulationCore::Make<Tri>(o, t[2], t[1]));
                AddOrCancel(boundary, o, t[2]);
                AddOrCancel(boundary, t[2], t[1]);
                AddOrCancel(boundary, t[1], o);
                return;
            }
            index = n;
        }
    }

    LargeVector<Tri> tris_;
    LargeVector<uint8_t> alive_;
    LargeVector<int32_t> group_;
    LargeVector<uint32_t> visit_;
    LargeVector<Group> groups_;
    LargeVector<int32_t> members_;
    std::vector<int32_t> conflict_;
    std::vector<int32_t> stack_;
    uint32_t stamp_ = 0;
    uint64_t carved_ = 0;
    uint64_t carvings_ = 0;
    uint64_t carveBase_ = UINT64_MAX / 2;
    uint64_t carvePerPoint_ = 0;
    int32_t hint_ = 0;
    int32_t lastAdded_ = 0;
    LargeVector<uint64_t> made_;
    uint64_t madeCount_ = 0;
    LargeVector<int32_t> free_;
    // The last change was the insertion of justPoint_, which made the groups
    // from justGroups_ on; again_ while that point goes in once more, its
    // old triangles detached in pending_.
    bool justMade_ = false;
    bool again_ = false;
    P justPoint_{};
    int32_t justGroups_ = 0;
    std::vector<int32_t> pending_;
    // A vertex's triangle as listed: a slot taken again since is another one.
    struct Listed {
        int32_t id;
        uint64_t made;
    };
    std::vector<Edge> sides_;
    std::vector<Centre> fanCentre_;
    FlatMap<Centre, CentreHash> fanGroupOf_;
    std::vector<int32_t> fanGroup_, fanStart_, fanOrder_, fanFill_;
    std::vector<uint8_t> sideAlive_;
    std::vector<int32_t> sideBelow_;
    FlatMap<EdgeKey<P>, EdgeKeyHash<P>> sideAt_;
    EdgeTable<Traits> edges_;
    // The triangles of each vertex (its index in vertexOf_) in array order:
    // those live when the segments start going in side by side in listed_,
    // those made since chained from laterHead_ through shared nodes (a list
    // of its own per vertex cost an allocation for most triangles the
    // segments make). The nodes sit in blocks of a fixed size: one growing
    // list would move, and make a block twice its size resident, each time
    // it filled.
    FlatMap<Key<P>, KeyHash<P>> vertexOf_;
    std::vector<size_t> listedStart_;
    LargeVector<Listed> listed_;
    struct LaterNode {
        uint64_t made;
        int32_t id;
        int32_t next; // < 0 at the list's end
    };
    static constexpr size_t kNodeBlock = size_t(1) << 18; // 4 MB
    std::vector<int32_t> laterHead_, laterTail_;
    std::vector<LargeVector<LaterNode>> laterBlocks_;
    size_t laterCount_ = 0;
    LaterNode& Node(int32_t n) { return laterBlocks_[size_t(n) / kNodeBlock][size_t(n) % kNodeBlock]; }
    bool incidentBuilt_ = false;
};

} // namespace KVG::TriangulationIndex
