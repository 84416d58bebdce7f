/*
 * Cuts a fault's quads into chains of point pairs spaced by a walk over lattice points, and
 * converts stored chains into clipped segments on another grid or into sticks in world
 * coordinates. BuildFaultChains clips each quad to the fit window, links the pieces into a
 * directed graph and then uses up the graph's edges as it walks them. The two FitResult functions
 * read chains already held by a fit result and check their index ranges before use. Chains are in
 * fit grid coordinates, and the fit's map leads from there to the world.
 */
#include "engine_inproc/deformation/FaultChains.h"

#include <climits>
#include <cmath>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/rift/RiftPredicates.h"

namespace InProcess {

namespace {

// A pair (A at z0, B at z1) in fit grid coordinates: A.x, A.y, B.x, B.y.
struct Pair {
    double v[4];

    double MidX() const noexcept { return (v[0] + v[2]) * 0.5; }
    double MidY() const noexcept { return (v[1] + v[3]) * 0.5; }
    // The comparison is exact, without tolerance: two pieces share a node only when all four
    // computed numbers agree.
    bool operator==(const Pair& o) const noexcept
    {
        return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
    }
};

Pair Interpolate(const Pair& p, const Pair& q, double t) noexcept
{
    Pair r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = p.v[k] * (1 - t) + q.v[k] * t;
    return r;
}

TracePair ToTrace(const Pair& p) noexcept
{
    return TracePair{float(p.v[0]), float(p.v[1]), float(p.v[2]), float(p.v[3])};
}

// The lists hold node indices, one entry per edge, and shrink as the walk uses edges up. branch is
// set once from the full lists and stays as it is.
struct ChainNode {
    Pair key;
    KVS::DynArray<int32_t> incoming;
    KVS::DynArray<int32_t> outgoing;
    bool branch;

    static void DestroyMembers(ChainNode* n) noexcept
    {
        KVS::DynArrayFree(n->incoming);
        KVS::DynArrayFree(n->outgoing);
    }
};

struct ChainGraph {
    KVS::OwnedRecordArray<ChainNode> nodes;

    // Newest first, so a piece usually finds its neighbour at once.
    int32_t NodeOf(const Pair& key)
    {
        // An index is returned and not a reference, because appending a later node may move the
        // array.
        for (int32_t k = nodes.count; k-- > 0;)
            if (nodes.items[k].key == key)
                return k;
        return KVS::Append(nodes, ChainNode{key, {}, {}, false});
    }
};

// Takes out one occurrence only: two pieces between the same nodes are two edges, and using one
// must leave the other. The rest keep their order.
void RemoveFirst(KVS::DynArray<int32_t>& list, int32_t value) noexcept
{
    for (int32_t k = 0; k < list.count; ++k)
        if (list.items[k] == value) {
            for (int32_t m = k + 1; m < list.count; ++m)
                list.items[m - 1] = list.items[m];
            --list.count;
            return;
        }
}

// The walk along one edge from node m to node mE: the parameter of the
// point of the edge's mid segment nearest to a lattice point, and its
// squared distance.
struct EdgeWalk {
    // (mx, my) and (ex, ey) are the mid points of the two pairs. Initialisation follows this
    // declaration order, and dx, dy and length2 read the members before them, so the order
    // matters.
    double mx, my, ex, ey, dx, dy, length2;

    EdgeWalk(const Pair& from, const Pair& to) noexcept
        : mx(from.MidX()), my(from.MidY()), ex(to.MidX()), ey(to.MidY()), dx(ex - mx), dy(ey - my),
          length2(dx * dx + dy * dy)
    {
    }
    double T(double qx, double qy) const noexcept
    {
        // An edge whose mid points coincide would divide 0 by 0 below.
        if (length2 == 0.0)
            return 0.0;
        // The projection is clamped to the edge. From (0, 0) to (4, 0), the point (1, 1) gives t =
        // 4 / 16 = 0.25 and a squared distance of 1; the point (6, 0) gives 1.5, clamped to 1.
        return std::min(std::max(((qx - mx) * dx + (qy - my) * dy) / length2, 0.0), 1.0);
    }
    double Dist2(double qx, double qy) const noexcept
    {
        const double t = T(qx, qy);
        const double sx = mx * (1 - t) + ex * t, sy = my * (1 - t) + ey * t;
        return (qx - sx) * (qx - sx) + (qy - sy) * (qy - sy);
    }
};

double StepToward(double from, double to) noexcept
{
    return to > from ? from + 1.0 : from - 1.0;
}

} // namespace

FaultChainList BuildFaultChains(const FitSettings3& settings, const FitResult& fit, int32_t i)
{
    const KVS::DynArray<FaultLine>& lines = settings.faultLines;
    if (lines.count < 0 || i < 0 || i >= lines.count || !lines.items)
        throw KVS::ERange();
    const FaultLine& line = lines.items[i];
    if (line.count < 0 || (line.count > 0 && !line.quads))
        throw KVS::ERange();

    const FitGridMap& map = fit.map;
    auto toGrid = [&map](WorldPointF p, double& gx, double& gy) {
        const double x = p.x, y = p.y;
        gx = x * map.invStep + y * map.invStepSin + map.offsetX;
        gy = y * map.invStep - x * map.invStepSin + map.offsetY;
    };
    const double c0 = fit.window.lower.col, r0 = fit.window.lower.row;
    const double c1 = fit.window.upper.col, r1 = fit.window.upper.row;
    // The corners are x, y pairs in order round the window, with columns as x and rows as y.
    const double rect[8] = {c0, r0, c0, r1, c1, r1, c1, r0};

    // Each clipped piece is an edge from its start pair's node to its end
    // pair's.
    ChainGraph graph;
    for (int32_t q = 0; q < line.count; ++q) {
        const FaultQuad& quad = line.quads[q];
        // The walk steps toward lattice nodes it could never reach from a
        // non-finite point.
        for (WorldPointF p : {quad.a0, quad.b0, quad.b1, quad.a1})
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                throw KVS::EParam();
        double a0[2], b0[2], b1[2], a1[2];
        toGrid(quad.a0, a0[0], a0[1]);
        toGrid(quad.b0, b0[0], b0[1]);
        toGrid(quad.b1, b1[0], b1[1]);
        toGrid(quad.a1, a1[0], a1[1]);
        // Only the line midway between the A and B traces is clipped. The interval found is then
        // applied to both traces, so a stored A or B may itself lie outside the window.
        const double mid[4] = {(a0[0] + b0[0]) / 2, (a0[1] + b0[1]) / 2, (b1[0] + a1[0]) / 2,
                               (b1[1] + a1[1]) / 2};
        const KVG::ClipInterval t = KVG::ClipSegmentToQuad(mid, rect);
        // The negated test skips a NaN bound as well as an empty interval or a single point.
        if (!(t.t0 < t.t1))
            continue;
        auto pairAt = [&](double s) {
            return Pair{{a0[0] + (a1[0] - a0[0]) * s, a0[1] + (a1[1] - a0[1]) * s, b0[0] + (b1[0] - b0[0]) * s,
                         b0[1] + (b1[1] - b0[1]) * s}};
        };
        const int32_t from = graph.NodeOf(pairAt(t.t0));
        const int32_t to = graph.NodeOf(pairAt(t.t1));
        KVS::Append(graph.nodes.items[from].outgoing, to);
        KVS::Append(graph.nodes.items[to].incoming, from);
    }
    // This has to be settled before the walk removes edges: a node with two outgoing edges would
    // look unbranched once one of them was used.
    for (ChainNode& node : graph.nodes)
        node.branch = node.incoming.count > 1 || node.outgoing.count > 1;

    KVS::OwnedArray<TracePair> items;
    KVS::OwnedArray<KVS::IntPair> groups;
    // Passes repeat until one adds no chain. A chain ending at a branch may take its last incoming
    // edge and so make it a start after its index was passed, and a start with several outgoing
    // edges gives one chain per pass. A plain closed ring has no node without incoming edges and
    // yields no chain.
    for (bool appended = true; appended;) {
        appended = false;
        for (int32_t start = 0; start < graph.nodes.count; ++start) {
            if (graph.nodes.items[start].incoming.count != 0 || graph.nodes.items[start].outgoing.count == 0)
                continue;
            const int32_t first = items.count;
            const Pair& startKey = graph.nodes.items[start].key;
            // Rounds the mid point to a lattice point: 2.3 gives 2 and 2.6 gives 3.
            double lx = std::trunc((startKey.v[0] + startKey.v[2] + 1) * 0.5);
            double ly = std::trunc((startKey.v[1] + startKey.v[3] + 1) * 0.5);
            Pair p = startKey;
            // No squared distance is below 0, so the exact start pair is kept until the first
            // step, even across several short edges.
            double best = 0.0;
            int32_t current = start;
            for (;;) {
                ChainNode& node = graph.nodes.items[current];
                // The edge leaves both nodes' lists before it is walked, so none is used twice and
                // the loop must end. The start test and the test before continue both ensure that
                // an outgoing edge remains here.
                const int32_t next = node.outgoing.items[--node.outgoing.count];
                ChainNode& end = graph.nodes.items[next];
                RemoveFirst(end.incoming, current);
                const EdgeWalk walk(node.key, end.key);
                const double tx = std::trunc(walk.ex + 0.5), ty = std::trunc(walk.ey + 0.5);
                // The lattice point carries over from the previous edge. If this edge passes
                // nearer to it, the pair is taken from here instead, so the point still gives one
                // item.
                if (walk.Dist2(lx, ly) < best) {
                    p = Interpolate(node.key, end.key, walk.T(lx, ly));
                    best = walk.Dist2(lx, ly);
                }
                // Each turn stores the pair of the lattice point being left and moves one step
                // along one axis. With mid points (0.2, 0.1) and (2.1, 0.3) the walk goes from (0,
                // 0) to (2, 0): the pairs for (0, 0) and (1, 0) are stored, and the one for (2, 0)
                // waits in p.
                while (lx != tx || ly != ty) {
                    if (lx != tx && ly != ty) {
                        const double xx = StepToward(lx, tx), yy = StepToward(ly, ty);
                        KVS::Append(items, ToTrace(p));
                        // When both axes still differ, the step goes to the neighbour nearer to
                        // the edge; a tie moves along y.
                        if (walk.Dist2(xx, ly) < walk.Dist2(lx, yy))
                            lx = xx;
                        else
                            ly = yy;
                    } else {
                        KVS::Append(items, ToTrace(p));
                        if (lx != tx)
                            lx = StepToward(lx, tx);
                        else
                            ly = StepToward(ly, ty);
                    }
                    p = Interpolate(node.key, end.key, walk.T(lx, ly));
                    best = walk.Dist2(lx, ly);
                }
                // An unbranched node with an edge left continues the chain, with p carried on
                // unstored. A branch ends the chain, and later chains may start from it with the
                // same pair.
                if (end.incoming.count == 0 && end.outgoing.count > 0 && !end.branch) {
                    current = next;
                    continue;
                }
                // The exact end pair takes the place of the last lattice point's pair. A chain
                // that never stepped has stored nothing yet, so its start pair goes in first and
                // every group has at least two items.
                if (items.count == first)
                    KVS::Append(items, ToTrace(p));
                KVS::Append(items, ToTrace(end.key));
                KVS::Append(groups, KVS::IntPair{first, items.count});
                appended = true;
                break;
            }
        }
    }

    FaultChainList out{};
    out.Assign(items.count, groups.count, [&](TracePair* outItems, KVS::IntPair* outGroups) {
        for (int32_t k = 0; k < items.count; ++k)
            outItems[k] = items.items[k];
        for (int32_t k = 0; k < groups.count; ++k)
            outGroups[k] = groups.items[k];
    });
    return out;
}

} // namespace InProcess

namespace InProcess {

namespace {

// trunc(v 15360 + 0.5), toward zero; a value int32 cannot hold throws.
int32_t ToFine(double v)
{
    const double f = std::trunc(v * kFinePerCell + 0.5);
    // The range is tested before the cast, since converting a double that int32 cannot hold is
    // undefined; the negated form also throws for NaN. A value of 1.5 passes as trunc(23040.5) =
    // 23040.
    if (!(f >= double(INT32_MIN) && f <= double(INT32_MAX)))
        throw KVS::EOverflow();
    return int32_t(f);
}

// A group is the range [first, second) of the items and may be empty. Null arrays pass only with a
// count of 0, so callers can index without further tests.
void CheckChains(const FaultChainList& list)
{
    if (list.itemCount < 0 || list.groupCount < 0 || (list.itemCount > 0 && !list.items) ||
        (list.groupCount > 0 && !list.groups))
        throw KVS::ERange();
    for (int32_t g = 0; g < list.groupCount; ++g) {
        const KVS::IntPair group = list.groups[g];
        if (group.first < 0 || group.second < group.first || group.second > list.itemCount)
            throw KVS::ERange();
    }
}

} // namespace

FaultSegmentList FitResult::BuildFaultSegments(const FitResult& fit, const GridMetric2D& metric, CellPair lowCorner,
                                               CellPair highCorner)
{
    if (fit.faultCount < 0 || (fit.faultCount > 0 && !fit.faultChains))
        throw KVS::ERange();
    const double c0 = lowCorner.col, r0 = lowCorner.row, c1 = highCorner.col, r1 = highCorner.row;
    const double rect[8] = {c0, r0, c0, r1, c1, r1, c1, r0};
    const FitGridMap& m = fit.map;
    const double* g = metric.toGrid;
    // Fit grid -> world -> target grid.
    auto target = [&](double gx, double gy, double& tx, double& ty) {
        // Both steps are a rotation with uniform scale plus an offset, so two coefficients serve
        // both axes, with one sign reversed.
        const double x = gx * m.step + gy * m.stepSin + m.originX;
        const double y = gy * m.step - gx * m.stepSin + m.originY;
        tx = g[0] * x + g[1] * y + g[2];
        ty = -g[1] * x + g[0] * y + g[3];
    };

    KVS::OwnedArray<FaultSegment> segments;
    KVS::OwnedArray<KVS::IntPair> groups;
    for (int32_t f = 0; f < fit.faultCount; ++f) {
        const FaultChainList& chains = fit.faultChains[f];
        CheckChains(chains);
        const int32_t before = segments.count;
        for (int32_t k = 0; k < chains.groupCount; ++k) {
            const KVS::IntPair chain = chains.groups[k];
            // Links join consecutive items of one chain, so 4 items give at most 3 segments and
            // nothing bridges two chains.
            for (int32_t d = chain.first + 1; d < chain.second; ++d) {
                const TracePair& p = chains.items[d - 1];
                const TracePair& q = chains.items[d];
                double s[4];
                target((double(p.ax) + p.bx) / 2, (double(p.ay) + p.by) / 2, s[0], s[1]);
                target((double(q.ax) + q.bx) / 2, (double(q.ay) + q.by) / 2, s[2], s[3]);
                const KVG::ClipInterval t = KVG::ClipSegmentToQuad(s, rect);
                if (!(t.t0 < t.t1))
                    continue;
                // The link is clipped in double before rounding, so only the part within the
                // target window has to fit int32.
                const FaultSegment segment{ToFine(s[0] + (s[2] - s[0]) * t.t0), ToFine(s[1] + (s[3] - s[1]) * t.t0),
                                           ToFine(s[0] + (s[2] - s[0]) * t.t1), ToFine(s[1] + (s[3] - s[1]) * t.t1)};
                // Rounding can bring both ends onto the same fine point; such a segment has no
                // length and is dropped.
                if (segment.x0 != segment.x1 || segment.y0 != segment.y1)
                    KVS::Append(segments, segment);
            }
        }
        // There is one group per fault, not per chain, and it is added even when empty, so that
        // group f stays fault f.
        KVS::Append(groups, KVS::IntPair{before, segments.count});
    }

    FaultSegmentList out{};
    out.Assign(segments.count, groups.count, [&](FaultSegment* outItems, KVS::IntPair* outGroups) {
        for (int32_t k = 0; k < segments.count; ++k)
            outItems[k] = segments.items[k];
        for (int32_t k = 0; k < groups.count; ++k)
            outGroups[k] = groups.items[k];
    });
    return out;
}

FaultStickList FitResult::BuildFaultSticks(const FitResult& fit, int32_t i)
{
    if (fit.faultCount < 0 || i < 0 || i >= fit.faultCount || !fit.faultChains)
        throw KVS::ERange();
    const FaultChainList& chains = fit.faultChains[i];
    CheckChains(chains);
    FaultStickList out{};
    // Without groups no stick is made, whatever the items hold.
    if (chains.groupCount == 0)
        return out;
    const FitGridMap& m = fit.map;
    auto world = [&m](double gx, double gy, float& x, float& y) {
        x = float(gx * m.step + gy * m.stepSin + m.originX);
        y = float(gy * m.step - gx * m.stepSin + m.originY);
    };
    out.Assign(chains.itemCount, chains.groupCount, [&](FaultStick* sticks, KVS::IntPair* groups) {
        for (int32_t k = 0; k < chains.itemCount; ++k) {
            const TracePair& p = chains.items[k];
            FaultStick& s = sticks[k];
            // The A point becomes the stick's end at z0 and the B point its end at z1.
            world(p.ax, p.ay, s.x0, s.y0);
            world(p.bx, p.by, s.x1, s.y1);
            s.z0 = fit.z0;
            s.z1 = fit.z1;
        }
        // Stick k comes from item k, so the chains' index ranges hold for the sticks unchanged.
        for (int32_t k = 0; k < chains.groupCount; ++k)
            groups[k] = chains.groups[k];
    });
    return out;
}

} // namespace InProcess
