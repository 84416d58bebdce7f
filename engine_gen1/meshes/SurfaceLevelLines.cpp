/*
 * Collects the lines where a surface crosses one height by walking over its triangles.
 * TraceSurfaceLevelLines checks the input, then scans the triangles in index order; a crossed one
 * not yet visited starts a Trace, which steps through neighbours and puts one point per triangle
 * into a shared deque. A walk that ends at a border is completed from its start in the other
 * direction. Finish hands the deque to the output and empties it for the next line.
 */
#include "engine_gen1/meshes/SurfaceLevelLines.h"

#include <cmath>

#include "base/Owned.h"
#include "engine_gen1/contours/ContourTracer.h"
#include "engine_gen1/contours/PointDeque.h"

namespace KVG {

namespace {

// The two orders pick different edges first for each possible pair of crossed edges: of 0 and 1
// the append walk takes 1 and the prepend walk 0, of 0 and 2 they take 0 and 2, of 1 and 2 they
// take 1 and 2. So the two walks leave the start triangle by different edges.
constexpr int kAppendOrder[3] = {1, 0, 2};
constexpr int kPrependOrder[3] = {2, 0, 1};

class LevelWalk {
public:
    LevelWalk(const TriangleSurface& s, float level, uint8_t* visited, PointDeque& deque, KVS::DynArray<Polyline>& out)
        : s_(s), level_(level), visited_(visited), deque_(deque), out_(out)
    {
    }

    bool Usable(int32_t t) const
    {
        if (t < 0 || t >= s_.triangleCount)
            return false;
        for (int k = 0; k < 3; ++k) {
            const SurfaceVertex3F& v = s_.vertices[s_.triangles[t].vertex[k]];
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
                return false;
        }
        return true;
    }

    bool High(int32_t t, int k) const { return s_.vertices[s_.triangles[t].vertex[k]].z >= level_; }

    bool Crossed(int32_t t) const
    {
        if (!Usable(t))
            return false;
        // With heights 1, 5, 3 and level 3 two vertices are high, so edges 0 and 2 are crossed and
        // edge 1 is not.
        const int highs = High(t, 0) + High(t, 1) + High(t, 2);
        return highs == 1 || highs == 2;
    }

    bool EdgeCrossed(int32_t t, int e) const { return High(t, e) != High(t, (e + 1) % 3); }

    // The preferred crossed edge, or the other one when the walk came from
    // across the preferred one.
    int Exit(int32_t t, int32_t previous, const int order[3]) const
    {
        int first = -1, second = -1;
        for (int k = 0; k < 3; ++k) {
            if (!EdgeCrossed(t, order[k]))
                continue;
            (first < 0 ? first : second) = order[k];
        }
        // Needs a crossed t, or first is still -1 here. At the start of a walk previous equals t,
        // so the preferred edge is taken.
        return t != previous && s_.triangles[t].neighbour[first] == previous ? second : first;
    }

    Point2F Crossing(int32_t t, int e) const
    {
        const SurfaceVertex3F& a = s_.vertices[s_.triangles[t].vertex[e]];
        const SurfaceVertex3F& b = s_.vertices[s_.triangles[t].vertex[(e + 1) % 3]];
        return LevelCrossing(CornerSample{a.x, a.y, a.z}, CornerSample{b.x, b.y, b.z}, level_);
    }

    void Trace(int32_t start)
    {
        int32_t previous = start, current = start;
        while (Crossed(current) && !visited_[current]) {
            visited_[current] = 1;
            const int e = Exit(current, previous, kAppendOrder);
            deque_.PushBackPacked(Crossing(current, e));
            previous = current;
            current = s_.triangles[current].neighbour[e];
        }
        // The loop ended on a crossed triangle, so it was a visited one and the line has closed.
        if (Crossed(current)) {
            deque_.PushBackPacked(deque_.points[0]);
            Finish();
        } else {
            TraceBack(start);
        }
    }

private:
    // The walks stop at a triangle that is not crossed as at the border, and
    // this one at a visited triangle as well: only a neighbour table that
    // does not match the vertices leads them there.
    void TraceBack(int32_t start)
    {
        // Trace has already marked the start; the loop must enter it again to leave by its other
        // edge. An open line over n triangles thus gets n + 1 points.
        visited_[start] = 0;
        int32_t previous = start, current = start;
        while (Crossed(current) && !visited_[current]) {
            visited_[current] = 1;
            const int e = Exit(current, previous, kPrependOrder);
            deque_.PushFrontPacked(Crossing(current, e));
            previous = current;
            current = s_.triangles[current].neighbour[e];
        }
        Finish();
    }

    void Finish()
    {
        PolylineList::AppendFromDeque(out_, deque_.View());
        deque_.ClearCentred();
    }

    const TriangleSurface& s_;
    float level_;
    uint8_t* visited_;
    PointDeque& deque_;
    KVS::DynArray<Polyline>& out_;
};

} // namespace

KVS::DynArray<Polyline>& TraceSurfaceLevelLines(KVS::DynArray<Polyline>& out, const TriangleSurface& surface,
                                                float level)
{
    PolylineList::Clear(out);
    if (surface.triangleCount < 0 || surface.vertexCount < 0)
        throw KVS::ERange();
    // High and Crossing index the vertices unchecked, while Usable tests the neighbour indices
    // during the walk.
    for (int32_t t = 0; t < surface.triangleCount; ++t)
        for (int32_t v : surface.triangles[t].vertex)
            if (v < 0 || v >= surface.vertexCount)
                throw KVS::ERange();
    KVS::OwnedBlock<uint8_t> visited;
    PointDeque deque;
    const KVS::ScopeGuard freeDeque([&deque] { OffsetBufferFree(deque); });
    KVS::ScopeGuard clearOut([&out] { PolylineList::Clear(out); });
    if (surface.triangleCount > 0)
        visited = KVS::OwnedBlock<uint8_t>::Adopt(
            static_cast<uint8_t*>(KVS::MemAllocZeroed(size_t(surface.triangleCount), 1)));
    LevelWalk walk(surface, level, visited.Get(), deque, out);
    for (int32_t t = 0; t < surface.triangleCount; ++t) {
        if (!visited[t] && walk.Crossed(t))
            walk.Trace(t);
    }
    clearOut.Dismiss();
    return out;
}

} // namespace KVG
