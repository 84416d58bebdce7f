// GMP rationals as the independent oracle of the exact 2D geometry tests:
// points, orientation, circles, and the even-odd area of a set of rings by
// vertical slabs, computed without any of the code under test.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/tests/FineOracle.h"
#include "engine/exact/ExactContainers.h"

namespace exactoracle {

using Q = fineoracle::Mpq;

// Reads n 32-bit words, lowest first, as a two's complement number. GMP imports them as unsigned,
// so when the top bit is set 2^(32n) is subtracted: two words of 0xFFFFFFFF give 2^64 - 1 - 2^64 =
// -1. n must be at least 1.
inline Q FromHalves(const uint32_t* h, uint32_t n)
{
    mpz_t z, t;
    mpz_init(z);
    mpz_init(t);
    mpz_import(z, n, -1, sizeof(uint32_t), 0, 0, h);
    if (int32_t(h[n - 1]) < 0) {
        mpz_setbit(t, 32 * n);
        mpz_sub(z, z, t);
    }
    Q r;
    mpq_set_z(r.v, z);
    mpz_clear(z);
    mpz_clear(t);
    return r;
}

// Ordered by x, then y. The comparison is exact, so points can serve as map keys and equal points
// reached by different computations fall together.
struct QPoint {
    Q x, y;
    friend bool operator<(const QPoint& a, const QPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }
    friend bool operator==(const QPoint& a, const QPoint& b) { return a.x == b.x && a.y == b.y; }
    std::string Str() const { return "(" + x.Str() + ", " + y.Str() + ")"; }
};

// Divides the three-word X and Y by the two-word W; W must not be zero.
inline QPoint P(const KVG::RationalPoint2& p)
{
    const Q w = FromHalves(p.W.h, 2);
    return QPoint{FromHalves(p.X.h, 3) / w, FromHalves(p.Y.h, 3) / w};
}

inline QPoint P(KVG::IntPoint2 p)
{
    return QPoint{Q(p.x), Q(p.y)};
}

// Twice the signed area of o, a, b: positive for a left turn with y upwards, 0 when they lie on a
// line.
inline Q Cross(const QPoint& o, const QPoint& a, const QPoint& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

struct QSegment {
    QPoint a, b;
};

inline std::vector<QSegment> Segments(const std::vector<KVG::IntSegment2>& s)
{
    std::vector<QSegment> r;
    for (const auto& x : s)
        r.push_back(QSegment{QPoint{Q(x.x1), Q(x.y1)}, QPoint{Q(x.x2), Q(x.y2)}});
    return r;
}

// Parameters on s where it meets t (crossings, touching end points, collinear
// end points), as positions along s.
inline void MeetingParameters(const QSegment& s, const QSegment& t, std::vector<Q>& out)
{
    const Q dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, ex = t.b.x - t.a.x, ey = t.b.y - t.a.y;
    // Zero for parallel directions. Otherwise, for (0, 0)-(10, 10) and (0, 10)-(10, 0), d = -200
    // and tt = uu = -100 / -200 = 1/2.
    const Q d = dx * ey - dy * ex;
    const Q ax = t.a.x - s.a.x, ay = t.a.y - s.a.y;
    if (d.Sign() != 0) {
        const Q tt = (ax * ey - ay * ex) / d, uu = (ax * dy - ay * dx) / d;
        if (tt.Sign() >= 0 && !(Q(1) < tt) && uu.Sign() >= 0 && !(Q(1) < uu))
            out.push_back(tt);
        return;
    }
    // Squared length of s, the divisor below, so s must not be a single point; both callers skip
    // such segments.
    const Q len = dx * dx + dy * dy;
    // On a common line only the ends of t that fall on s are reported. Where t covers s entirely
    // nothing may be added, which is enough because the callers bring in the ends of s themselves.
    for (const QPoint& p : {t.a, t.b}) {
        const Q px = p.x - s.a.x, py = p.y - s.a.y;
        if ((dx * py - dy * px).Sign() != 0)
            continue;
        const Q tt = (dx * px + dy * py) / len;
        if (tt.Sign() >= 0 && !(Q(1) < tt))
            out.push_back(tt);
    }
}

// The elementary pieces of closed rings (segments cut at every meeting
// point), keyed undirected, with the signed count of their directions.
inline std::map<std::pair<QPoint, QPoint>, int> ElementaryPieces(const std::vector<QSegment>& segs)
{
    std::map<std::pair<QPoint, QPoint>, int> pieces;
    for (size_t i = 0; i < segs.size(); ++i) {
        const QSegment& s = segs[i];
        if (s.a == s.b)
            continue;
        // The ends of s are always cuts, so a segment that meets nothing stays one piece.
        std::vector<Q> ts{Q(0), Q(1)};
        for (size_t j = 0; j < segs.size(); ++j) {
            if (j != i && !(segs[j].a == segs[j].b))
                MeetingParameters(s, segs[j], ts);
        }
        std::sort(ts.begin(), ts.end());
        // Several segments through one point give equal parameters; without this step they would
        // make pieces of no length.
        ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
        for (size_t k = 0; k + 1 < ts.size(); ++k) {
            const QPoint p{s.a.x + ts[k] * (s.b.x - s.a.x), s.a.y + ts[k] * (s.b.y - s.a.y)};
            const QPoint q{s.a.x + ts[k + 1] * (s.b.x - s.a.x), s.a.y + ts[k + 1] * (s.b.y - s.a.y)};
            // The smaller end comes first in the key; +1 counts a pass in that direction and -1
            // the other. Passes that cancel leave an entry with the value 0, not a missing one.
            if (p < q)
                pieces[{p, q}] += 1;
            else
                pieces[{q, p}] -= 1;
        }
    }
    return pieces;
}

// The area covered an odd number of times by the rings.
inline Q EvenOddArea(const std::vector<QSegment>& segs)
{
    // The x of each end and each meeting point. Between two neighbours no side starts, ends or
    // crosses another, so the sides keep their order from bottom to top.
    std::vector<Q> xs;
    for (const QSegment& s : segs) {
        xs.push_back(s.a.x);
        xs.push_back(s.b.x);
    }
    for (size_t i = 0; i < segs.size(); ++i) {
        for (size_t j = i + 1; j < segs.size(); ++j) {
            if (segs[i].a == segs[i].b || segs[j].a == segs[j].b)
                continue;
            std::vector<Q> ts;
            MeetingParameters(segs[i], segs[j], ts);
            for (const Q& t : ts)
                xs.push_back(segs[i].a.x + t * (segs[i].b.x - segs[i].a.x));
        }
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    Q area;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        // The sides are straight within a slab, so the height at its middle times the width is the
        // exact area.
        const Q xm = (xs[k] + xs[k + 1]) / Q(2);
        std::vector<Q> ys;
        for (const QSegment& s : segs) {
            const Q& lo = s.a.x < s.b.x ? s.a.x : s.b.x;
            const Q& hi = s.a.x < s.b.x ? s.b.x : s.a.x;
            // Keeps the sides that span the slab; leaving out vertical ones also avoids dividing
            // by zero below.
            if (s.a.x == s.b.x || !(lo < xm) || !(xm < hi))
                continue;
            ys.push_back(s.a.y + (xm - s.a.x) / (s.b.x - s.a.x) * (s.b.y - s.a.y));
        }
        std::sort(ys.begin(), ys.end());
        // Pairs the crossings from below: inside from the first to the second, outside to the
        // third. For a square of 30 with a hole from 10 to 20, the middle slab has 0, 10, 20, 30
        // and adds 10 * (10 + 10) = 200.
        for (size_t i = 0; i + 1 < ys.size(); i += 2)
            area = area + (xs[k + 1] - xs[k]) * (ys[i + 1] - ys[i]);
    }
    return area;
}

} // namespace exactoracle
