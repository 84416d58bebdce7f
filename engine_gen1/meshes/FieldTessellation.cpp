/*
 * Turns the cells of a fitted field into a quad mesh whose corners are shifted sideways until the
 * grid runs evenly along the fault staircases. Quads and corners are numbered first; quads, links,
 * lattice positions and slopes are then built from those numbers and the links are checked. A
 * relaxation solves for one x and one y offset per corner, in cell lengths, and offsets carried
 * across a fault are brought back. Last, each corner gets its world place, with its height taken
 * from value and slopes at the lattice place. RelaxQuadMesh runs the relaxation alone on arrays
 * built elsewhere.
 */
#include "engine_gen1/meshes/FieldTessellation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/MeshExactOps.h"
#include "engine_gen1/meshes/PartLattice.h"
#include "engine_gen1/meshes/TessellationSupport.h"

namespace KVG
{

void TsroQuadMesh::Clear() noexcept
{
    KVS::DynArrayClear(vertices);
    KVS::DynArrayClear(quads);
    KVS::DynArrayClear(extra);
}

namespace
{

using namespace TessellationSupport;

// One tessellation: one layer of samples and corners on the surface.
struct Tessellation : PartLattice {
    Tessellation(const SurfaceFieldView& surface, int32_t a_) : PartLattice(surface, a_, 1, 1) {}

    using PartLattice::Corner;
    using PartLattice::Sample;
    // The using declarations keep the base's four-argument forms visible, which these overloads
    // would otherwise hide. The layer is fixed at 0. The reference points into the lattice's own
    // numbering, so a write through it changes the numbering even on a const object.
    int32_t& Sample(int32_t part, int32_t k, int32_t l) const { return Sample(part, 0, k, l); }
    int32_t& Corner(int32_t part, int32_t i, int32_t j) const { return Corner(part, 0, i, j); }
    void Gather(int32_t part, double coef[9]) const { GatherPartCoefficients(pieces, s.coefficients, coef, part); }
    void PartCoefficients(int32_t part, int32_t, double coef[9]) const override { Gather(part, coef); }

    QuadLink SideLink(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t side) const;
    void BuildQuads(KVS::Array<MeshQuad>& quads) const;
    void CheckLinks(const KVS::Array<MeshQuad>& quads) const;
    void CornerData(KVS::Array<IntPoint2>& positions, KVS::Array<CornerSlope>& slopes) const;

    // For every corner a part that holds it, and where in the part.
    void AnchorCorners();
    bool Holds(int32_t part, int32_t corner) const;
    double ValueAt(int32_t part, double x, double y) const;
    // Brings corner n, moved by (dx, dy) cell lengths from its lattice place,
    // back to its own side of any fault it was carried across.
    void KeepOnOwnSide(int32_t n, const IntPoint2& place, double& dx, double& dy) const;

    // INT_MAX where no part holds the corner. These three blocks are filled by AnchorCorners
    // alone, so ValueAt and KeepOnOwnSide may run only after it.
    Block<int32_t> anchorPart;
    // Note the order: x is the row and y the column, the reverse of the positions from CornerData,
    // where x runs along the columns.
    Block<IntPoint2> anchorCorner; // (row, column) in the part
    Block<KVS::IntPair> partCell;  // (row, column) of every part
};

// A corner shared by several parts is anchored to the first one visited; later parts leave the
// entry as it is. Any holder serves, since the anchor only supplies a polynomial and a place to
// look around from.
void Tessellation::AnchorCorners()
{
    anchorPart = Repeated<int32_t>(C, INT_MAX);
    anchorCorner = Repeated<IntPoint2>(C, IntPoint2{0, 0});
    partCell = Repeated<KVS::IntPair>(partCount, KVS::IntPair{0, 0});
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        partCell[p] = KVS::IntPair{row, col};
        for (int32_t i = 0; i <= a; ++i)
            for (int32_t j = 0; j <= a; ++j) {
                const int32_t n = Corner(p, i, j);
                // Numbers from C upwards index no corner, so they must be dropped before they
                // reach the arrays of length C.
                if (n < C && anchorPart[n] == INT_MAX) {
                    anchorPart[n] = p;
                    anchorCorner[n] = IntPoint2{i, j};
                }
            }
    });
}

// Searches all (a + 1)² places of the part, because a corner number does not tell which parts
// share it.
bool Tessellation::Holds(int32_t part, int32_t corner) const
{
    for (int32_t i = 0; i <= a; ++i)
        for (int32_t j = 0; j <= a; ++j)
            if (Corner(part, i, j) == corner)
                return true;
    return false;
}

// Takes x and y in fine units of the whole grid and makes them local to the part's cell: in column
// 2, an x of 2.5 cell sides becomes 0.5. The local value is not clamped, so a point outside the
// cell gets the part's polynomial continued beyond it.
double Tessellation::ValueAt(int32_t part, double x, double y) const
{
    double coef[9], wx[3], wy[3];
    Gather(part, coef);
    const KVS::IntPair cell = partCell[part];
    QuadraticWeights((x - double(cell.second) * kFineCellSide) / kFineCellSide, wx);
    QuadraticWeights((y - double(cell.first) * kFineCellSide) / kFineCellSide, wy);
    return Evaluate(coef, wy, wx);
}

void Tessellation::KeepOnOwnSide(int32_t n, const IntPoint2& place, double& dx, double& dy) const
{
    // A corner without an anchor has no polynomial to compare with the fault, so its move is left
    // as it is.
    const int32_t P = anchorPart[n];
    if (P == INT_MAX)
        return;
    const KVS::IntPair cell = partCell[P];
    const int32_t i = anchorCorner[n].x, j = anchorCorner[n].y;
    // The way back of the whole move; else from the centres of the part's
    // quads at the corner, brought onto the window's border where the corner
    // lies on it.
    const bool fixedX = place.x == s.box.minX || place.x == s.box.maxX;
    const bool fixedY = place.y == s.box.minY || place.y == s.box.maxY;
    // Room for exactly the most starts there can be: the corner's own place, up to four quad
    // centres and up to four neighbouring corners.
    WayPoint starts[9] = {{double(place.x), double(place.y), 0.0}};
    int32_t count = 1;
    auto add = [&](int32_t x, int32_t y) {
        starts[count++] = WayPoint{double(fixedX ? place.x : x), double(fixedY ? place.y : y), 0.0};
    };
    // The quads touching corner (i, j) lie in rows i - 1 and i and columns j - 1 and j, clipped to
    // the part: at i = 0 only row 0 remains, at i = a only row a - 1. Places where Sample gives
    // INT_MAX have no quad and offer no start.
    for (int32_t k = std::max(i - 1, 0); k <= std::min(i, a - 1); ++k)
        for (int32_t l = std::max(j - 1, 0); l <= std::min(j, a - 1); ++l)
            if (Sample(P, k, l) != INT_MAX)
                add(cell.second * kFineCellSide + (2 * l + 1) * U / 2,
                    cell.first * kFineCellSide + (2 * k + 1) * U / 2);
    // Then from the places of the corners next to it, which along the
    // border may be the only places on its side.
    const int32_t next[4][2] = {{i, j - 1}, {i, j + 1}, {i - 1, j}, {i + 1, j}};
    for (const auto& c : next)
        if (c[0] >= 0 && c[0] <= a && c[1] >= 0 && c[1] <= a && Corner(P, c[0], c[1]) < C)
            add(cell.second * kFineCellSide + c[1] * U, cell.first * kFineCellSide + c[0] * U);
    // The height handed over is that of the anchor part continued to p, even when p has left the
    // cell. Holds tells which parts share this corner.
    auto across = [&](const WayPoint& p) {
        return Across(p.x, p.y, ValueAt(P, p.x, p.y), [&](int32_t w) { return Holds(w, n); });
    };
    const WayPoint end{place.x + kFineCellSide * dx, place.y + kFineCellSide * dy, 0.0};
    WayPoint back;
    // If no way back is found, dx and dy keep the relaxed move. On success they are rebuilt from
    // the returned point, again in cell lengths from the lattice place.
    if (BackOnOwnSide(starts, count, end, across, back)) {
        dx = (back.x - place.x) / kFineCellSide;
        dy = (back.y - place.y) / kFineCellSide;
    }
}

// The four sides in quad order: below, right, above, left.
const LatticeStep kSides[4] = {
    {-1, 0, &StencilContinuesBelow, &StencilContinuesAbove},
    {0, 1, &StencilContinuesRight, &StencilContinuesLeft},
    {1, 0, &StencilContinuesAbove, &StencilContinuesBelow},
    {0, -1, &StencilContinuesLeft, &StencilContinuesRight},
};

QuadLink Tessellation::SideLink(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t side) const
{
    const KVS::IntPair n = LateralSide(row, col, P, 0, k, l, kSides[side]);
    // A fault's link is numbered after the quads.
    if (n.first == n.second)
        return QuadLink{n.first, n.second};
    // Equal numbers, including INT_MAX twice for nothing across, have already returned, so Q is
    // never added to INT_MAX here. With Q = 100, the pair (INT_MAX, 7) becomes (INT_MAX, 107);
    // which half is filled tells the two sides of the fault apart.
    if (n.first == INT_MAX)
        return QuadLink{INT_MAX, Q + n.second};
    return QuadLink{Q + n.first, INT_MAX};
}

// Needs the numbers of both SamplePass and CornerPass. Each quad is stored at its own sample
// number, so the result does not depend on the order in which parts are visited.
void Tessellation::BuildQuads(KVS::Array<MeshQuad>& quads) const
{
    KVS::Reset(quads, Q);
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        for (int32_t k = 0; k < a; ++k)
            for (int32_t l = 0; l < a; ++l) {
                const int32_t m = Sample(p, k, l);
                if (m == INT_MAX)
                    continue;
                MeshQuad& q = quads.items[m];
                // Corners run lower left, lower right, upper right, upper left, so that side s
                // goes from corner s to corner s + 1 and matches entry s of kSides. The links,
                // CheckLinks and the smoothing terms all rely on this order.
                q.corners[0] = Corner(p, k, l);
                q.corners[1] = Corner(p, k, l + 1);
                q.corners[2] = Corner(p, k + 1, l + 1);
                q.corners[3] = Corner(p, k + 1, l);
                for (int32_t side = 0; side < 4; ++side)
                    q.links[side] = SideLink(row, col, p, k, l, side);
            }
    });
}

// Makes sure that two linked quads name the same two corners on their common side; otherwise the
// smoothing would couple corners that do not meet.
void Tessellation::CheckLinks(const KVS::Array<MeshQuad>& quads) const
{
    for (int32_t m = 0; m < quads.count; ++m) {
        const MeshQuad& q = quads.items[m];
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t n = LinkedQuad(q.links[k]);
            if (n >= Q || IsOutlineLink(q.links[k]))
                continue;
            // Across side k the neighbour's side k + 2 runs the other way.
            const MeshQuad& o = quads.items[n];
            // For the right side, k = 1, the opposite side is 3: the neighbour's corner 3 must be
            // this quad's corner 2, and its corner 0 this quad's corner 1.
            const int32_t opposite = (k + 2) & 3;
            if (o.corners[opposite] != q.corners[(k + 1) & 3] || o.corners[(opposite + 1) & 3] != q.corners[k])
                throw KVS::EInternal();
        }
    }
}

// A corner held by several parts is written by each of them, and the last one visited stands.
// Slopes are taken in the cell's local coordinate, j / a or i / a, so they are per cell length,
// the unit of the relaxation's offsets.
void Tessellation::CornerData(KVS::Array<IntPoint2>& positions, KVS::Array<CornerSlope>& slopes) const
{
    KVS::Reset(positions, C);
    KVS::Reset(slopes, C);
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        double coef[9];
        Gather(p, coef);
        for (int32_t i = 0; i <= a; ++i)
            for (int32_t j = 0; j <= a; ++j) {
                const int32_t n = Corner(p, i, j);
                if (n >= C)
                    continue;
                positions.items[n] = IntPoint2{col * kFineCellSide + j * U, row * kFineCellSide + i * U};
                double wx[3], wy[3], dx[3], dy[3];
                QuadraticWeights(double(j) / a, wx);
                QuadraticWeights(double(i) / a, wy);
                QuadraticSlopes(double(j) / a, dx);
                QuadraticSlopes(double(i) / a, dy);
                // Evaluate takes the row weights before the column weights, so the x slope
                // replaces the last argument and the y slope the middle one.
                slopes.items[n] = CornerSlope{float(Evaluate(coef, wy, wx)), float(Evaluate(coef, wy, dx)),
                                              float(Evaluate(coef, dy, wx))};
            }
    });
}

// The two relaxation systems (x and y) of one sweep.
struct Axis {
    // Moves from the lattice places, in cell lengths.
    double* offset;
    double* diagonal;
    // What still pulls on each offset, summed from the offsets as they stand; it is zero where all
    // the terms balance.
    double* rhs;
    const uint8_t* fixed;
};

// Adds one quad's terms to the diagonal and right side of one axis. The offsets are only read, so
// the order of the quads affects nothing but rounding.
void AddQuadSmoothingTerms(const Axis& s, const MeshQuad& quad, const KVS::Array<MeshQuad>& quads, int32_t Q, double w,
                           double sw)
{
    const int32_t* c = quad.corners;
    const double* v = s.offset;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t ci = c[i], opp = c[(i + 2) & 3], n1 = c[(i + 1) & 3], n3 = c[(i + 3) & 3];
        // These are the stiffness terms of a bilinear square: 2/3 for the corner itself, -1/3 for
        // the opposite one, -1/6 for each neighbour. With w = 1, an offset of 1 at a single corner
        // gives it -2/3, the opposite corner +1/3 and the other two +1/6 each. The sum is zero, so
        // moving the whole quad costs nothing.
        s.diagonal[ci] += 2.0 * w / 3.0;
        s.rhs[ci] -= (w / 3.0) * (2.0 * v[ci] - v[opp] - v[n1] / 2.0 - v[n3] / 2.0);
    }
    // The two corners the neighbour passes for each side.
    static const int32_t kPassed[4][2] = {{3, 2}, {0, 1}, {1, 0}, {2, 1}};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t n = LinkedQuad(quad.links[k]);
        // A side whose link names no quad adds no coupling term, and its number must not be used
        // as an index.
        if (n >= Q)
            continue;
        const MeshQuad& o = quads.items[n];
        const int32_t p = c[k], q = c[(k + 1) & 3], pp = c[(k + 3) & 3], qq = c[(k + 2) & 3];
        const int32_t np = o.corners[kPassed[k][0]], nq = o.corners[kPassed[k][1]];
        s.diagonal[p] += sw;
        s.rhs[p] -= sw * (v[p] - v[qq] / 2.0 - v[pp] / 4.0 - v[np] / 4.0);
        s.diagonal[q] += sw;
        s.rhs[q] -= sw * (v[q] - v[pp] / 2.0 - v[qq] / 4.0 - v[nq] / 4.0);
        s.rhs[qq] -= sw * (v[pp] / 2.0 - v[p] / 2.0 - v[q] / 4.0 + v[np] / 4.0);
        s.rhs[pp] -= sw * (v[qq] / 2.0 - v[q] / 2.0 - v[p] / 4.0 + v[nq] / 4.0);
        s.rhs[np] -= sw * (v[qq] - v[p]) / 4.0;
        s.rhs[nq] -= sw * (v[pp] - v[q]) / 4.0;
    }
}

} // namespace

namespace
{

// Relaxes the offsets, then places the vertices. `sides` may be null; then no corner is brought
// back across a fault. The result stays empty until the vertices are complete.
TsroQuadMesh& RelaxAndPlace(TsroQuadMesh& result, const KVS::Array<IntPoint2>& positions,
                            const KVS::Array<CornerSlope>& slopes, const KVS::Array<MeshQuad>& quads,
                            const TsroGridMetric& metric, const IntBox3& box, const QuadRelaxationControl& control,
                            const Tessellation* sides)
{
    result.Clear();
    if (positions.count != slopes.count)
        throw KVS::EInternal();
    const int32_t N = positions.count, Q = quads.count;
    if (Q <= 0)
        return result;
    // Both axes share one set of arrays, x in the first N entries and y in the next N, so a single
    // sweep can settle them together. The doubling is checked for overflow.
    const int32_t N2 = CheckedMul(N, 2);
    Block<double> offsets = Repeated<double>(N2, 0.0), diagonal = Repeated<double>(N2, 0.0),
                  rhs = Repeated<double>(N2, 0.0);
    Block<uint8_t> fixed = Repeated<uint8_t>(N2, uint8_t(0));
    const Axis axes[2] = {{offsets.Get(), diagonal.Get(), rhs.Get(), fixed.Get()},
                          {offsets.Get() + N, diagonal.Get() + N, rhs.Get() + N, fixed.Get() + N}};

    KVS::OwnedGroupedList<QuadOutline> outline;
    TraceCellRegionOutline(outline, quads.items, Q);
    auto corner = [&](int32_t n) -> const IntPoint2& {
        if (n < 0 || n >= N)
            throw KVS::EInternal();
        return positions.items[n];
    };
    for (int32_t r = 0; r < outline.groupCount; ++r) {
        const OutlineRun& run = outline.groups[r];
        // Only runs with nothing across can hold corners to the window's border; runs along a
        // fault are left to the straightening terms below.
        if (run.linkA != INT_MAX || run.linkB != INT_MAX)
            continue;
        for (int32_t e = run.firstEdge; e < run.endEdge; ++e) {
            const KVS::IntPair edge = outline.items[e];
            const IntPoint2 &pa = corner(edge.first), &pb = corner(edge.second);
            // Both ends must lie on the same border line, and only the coordinate across that line
            // is fixed. The corner can still slide along the border, while one at the window's own
            // corner, reached by an edge on each border, is fixed in both. Edges around a gap
            // inside the window fix nothing.
            if ((pa.x == box.minX && pb.x == box.minX) || (pa.x == box.maxX && pb.x == box.maxX))
                fixed[edge.first] = fixed[edge.second] = 1;
            if ((pa.y == box.minY && pb.y == box.minY) || (pa.y == box.maxY && pb.y == box.maxY))
                fixed[N + edge.first] = fixed[N + edge.second] = 1;
        }
    }
    // Called only for its range check: the smoothing terms index the offsets by these corners
    // without testing them.
    for (int32_t m = 0; m < Q; ++m)
        for (int32_t c : quads.items[m].corners)
            corner(c);

    // The systems are rebuilt in every round because the right side depends on the current
    // offsets. The only normal way out is the settling test, which also receives the round number
    // and the control.
    for (int32_t iteration = 1;; ++iteration) {
        for (int32_t i = 0; i < N2; ++i) {
            // A weak pull back to the lattice place. It also keeps each diagonal entry above zero,
            // even for a corner that no quad uses.
            diagonal[i] = 0.01;
            rhs[i] = -0.01 * offsets[i];
        }
        // Evenness within a quad weighs a hundred times more than evenness across its sides.
        for (const Axis& axis : axes)
            for (int32_t m = 0; m < Q; ++m)
                AddQuadSmoothingTerms(axis, quads.items[m], quads, Q, 1.0, 0.01);
        for (int32_t r = 0; r < outline.groupCount; ++r) {
            const OutlineRun& run = outline.groups[r];
            if (run.linkA == INT_MAX && run.linkB == INT_MAX)
                continue;
            // Each term takes three corners in a row, relying on edge e - 1 ending where edge e
            // begins. A run of n edges gives n - 1 terms, and none joins its last edge to its
            // first.
            for (int32_t e = run.firstEdge + 1; e < run.endEdge; ++e) {
                const int32_t q0 = outline.items[e - 1].first, q1 = outline.items[e].first,
                              q2 = outline.items[e].second;
                for (int32_t d = 0; d < 2; ++d) {
                    auto fine = [&](int32_t n) { return double(d == 0 ? positions.items[n].x : positions.items[n].y); };
                    const Axis& s = axes[d];
                    const double D = (fine(q0) - 2.0 * fine(q1) + fine(q2)) / kFineCellSide;
                    // S is the bend at q1 with the offsets included, and zero when the three
                    // corners are evenly spaced on a line. For x places of 0, 0.25 and 0.25 cell
                    // lengths and no offsets yet, S = 0 - 0.5 + 0.25 = -0.25: the outer corners
                    // are pushed by +2.5 each and the middle one by -5, which flattens the step.
                    const double S = D + s.offset[q0] - 2.0 * s.offset[q1] + s.offset[q2];
                    s.diagonal[q0] += 10.0;
                    s.rhs[q0] -= 10.0 * S;
                    // The middle corner enters S with factor -2, hence 10 · 2² = 40 on the
                    // diagonal and 20 · S with the opposite sign on the right side.
                    s.diagonal[q1] += 40.0;
                    s.rhs[q1] += 20.0 * S;
                    s.diagonal[q2] += 10.0;
                    s.rhs[q2] -= 10.0 * S;
                }
            }
        }
        if (RelaxationSweepSettles(offsets.Get(), diagonal.Get(), rhs.Get(), fixed.Get(), N2, 1e-8, iteration, control))
            break;
    }

    // The relaxation knows the faults only by the staircases along them:
    // what it carried across one comes back.
    if (sides)
        for (int32_t i = 0; i < N; ++i)
            sides->KeepOnOwnSide(i, positions.items[i], offsets[i], offsets[N + i]);

    // Built aside so that an exception frees it; the result takes it over only after the quads
    // have been copied.
    KVS::OwnedExactArray<WorldPoint3F> vertices;
    KVS::Reset(vertices, N);
    for (int32_t i = 0; i < N; ++i) {
        const double dx = offsets[i], dy = offsets[N + i];
        const float X = float(positions.items[i].x + kFineCellSide * dx);
        const float Y = float(positions.items[i].y + kFineCellSide * dy);
        const CornerSlope& sl = slopes.items[i];
        // The height follows the tangent plane at the lattice place, not the field at the moved
        // place. With value 100, slopeX 8 and dx 0.25 it becomes 102.
        vertices.items[i] = WorldPoint3F{metric.ToWorldX(X, Y), metric.ToWorldY(X, Y),
                                         float(sl.value + sl.slopeX * dx + sl.slopeY * dy)};
    }
    KVS::AssignCopy(result.quads, Q, quads.items);
    result.vertices = vertices.Release();
    return result;
}

} // namespace

// Works from the arrays alone, without parts or faults, so corners stay where the relaxation
// leaves them.
TsroQuadMesh& RelaxQuadMesh(TsroQuadMesh& result, const KVS::Array<IntPoint2>& positions,
                            const KVS::Array<CornerSlope>& slopes, const KVS::Array<MeshQuad>& quads,
                            const TsroGridMetric& metric, const IntBox3& box, const QuadRelaxationControl& control)
{
    return RelaxAndPlace(result, positions, slopes, quads, metric, box, control, nullptr);
}

// Returns false for a window without rows or columns, and throws when the view does not fit
// together. The pointers are tested first because the later tests read through them; null
// coefficients pass only with a count of zero.
bool SurfaceViewHasCells(const SurfaceFieldView& surface)
{
    if (!surface.pieces || !surface.incidence || !surface.metric || surface.coefficientCount < 0 ||
        (!surface.coefficients && surface.coefficientCount > 0))
        throw KVS::EInvalidPtr();
    const int32_t rows = surface.high.rows - surface.low.rows, cols = surface.high.columns - surface.low.columns;
    if (rows < 0 || cols < 0 || surface.pieces->virtualCount > surface.coefficientCount)
        throw TSRO::GRID::EIncompatible();
    // An empty window returns before the part table's shape is compared, so that table may have
    // any size then.
    if (rows == 0 || cols == 0)
        return false;
    if (surface.pieces->cellParts.rowCount != rows || surface.pieces->cellParts.colCount != cols)
        throw TSRO::GRID::EIncompatible();
    return true;
}

// The result is emptied before the first test, so a rejected factor or view also leaves it empty.
TsroQuadMesh& TessellateField(const SurfaceFieldView& surface, TsroQuadMesh& result, int32_t a,
                              const QuadRelaxationControl& control)
{
    result.Clear();
    if (!IsSubdivisionFactor(a))
        throw KVS::EInternal();
    if (!SurfaceViewHasCells(surface))
        return result;

    Tessellation t(surface, a);
    // Samples are numbered before corners, and both must be done before BuildQuads, which sizes
    // its array by Q and reads both numberings.
    t.SamplePass();
    t.CornerPass();
    KVS::OwnedExactArray<MeshQuad> quads;
    KVS::OwnedExactArray<IntPoint2> positions;
    KVS::OwnedExactArray<CornerSlope> slopes;
    // From here on any exception empties the result; the guard is dismissed once the mesh is
    // complete.
    KVS::ScopeGuard clearResult([&] { result.Clear(); });
    t.BuildQuads(quads);
    t.CheckLinks(quads);
    t.CornerData(positions, slopes);
    // Must come before RelaxAndPlace, which looks up the anchors through the pointer to t.
    t.AnchorCorners();
    RelaxAndPlace(result, positions, slopes, quads, *surface.metric, surface.box, control, &t);
    clearResult.Dismiss();
    return result;
}

} // namespace KVG
