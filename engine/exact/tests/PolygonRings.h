// Rings of integer points as the segment lists the polygon triangulation takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/exact/PolygonTriangulation.h"

namespace polygonrings {

using Ring = std::vector<KVG::IntPoint2>;

// The caller's convention: ring v[0 .. n-1] as v[n-1] -> v[0], v[0] -> v[1], ...
inline std::vector<KVG::IntSegment2> RingSegments(const std::vector<Ring>& rings)
{
    std::vector<KVG::IntSegment2> s;
    for (const Ring& r : rings) {
        for (size_t i = 0; i < r.size(); ++i) {
            const KVG::IntPoint2 a = r[(i + r.size() - 1) % r.size()], b = r[i];
            s.push_back(KVG::IntSegment2{a.x, a.y, b.x, b.y});
        }
    }
    return s;
}

inline Ring Square(int32_t x, int32_t y, int32_t side, bool clockwise = false)
{
    Ring r{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    if (clockwise)
        std::reverse(r.begin(), r.end());
    return r;
}

} // namespace polygonrings
