#include "engine_gen1/meshes/FieldTessellation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/PartCornerSharing.h"
#include "engine_gen1/meshes/MeshExactOps.h"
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

// One tessellation: the surface, the tables and the counters.
struct Tessellation {
    const SurfaceFieldView& s;
    const FaultCellPieces& pieces;
    int32_t a;
    int32_t U;
    int32_t partCount;
    int32_t samplesPerPart;
    int32_t cornersPerPart;
    float zLow;
    float zHigh;
    Block<double> basis; // a × 3
    Block<int32_t> sample;
    Block<int32_t> corner;
    int32_t Q = 0;
    int32_t C = 0;

    Tessellation(const SurfaceFieldView& surface, int32_t a_)
        : s(surface), pieces(*surface.pieces), a(a_), U(kFineCellSide / a_),
          partCount(surface.pieces->partPieces.groupCount)
    {
        samplesPerPart = CheckedMul(a, a);
        cornersPerPart = CheckedMul(a + 1, a + 1);
        zLow = float(s.box.minZ);
        zHigh = float(s.box.maxZ);
        basis = Block<double>(KVS::AllocBlock<double>(3 * a));
        for (int32_t i = 0; i < a; ++i)
            QuadraticWeights(double(2 * i + 1) / double(2 * a), &basis[3 * i]);
        sample = Repeated<int32_t>(CheckedMul(samplesPerPart, partCount), INT_MAX);
        corner = Repeated<int32_t>(CheckedMul(cornersPerPart, partCount), INT_MAX);
    }

    int32_t Rows() const { return s.high.rows - s.low.rows; }
    int32_t Cols() const { return s.high.columns - s.low.columns; }
    bool InWindow(int32_t row, int32_t col) const
    {
        return row >= s.low.rows && row < s.high.rows && col >= s.low.columns && col < s.high.columns;
    }
    KVS::IntPair CellParts(int32_t row, int32_t col) const
    {
        return pieces.cellParts.rows[row - s.low.rows][col - s.low.columns];
    }
    KVS::IntPair PartPieces(int32_t part) const { return pieces.partPieces.groups[part]; }
    bool HasPieces(int32_t part) const
    {
        const KVS::IntPair g = PartPieces(part);
        return g.second > g.first;
    }
    KVS::ArraySlice<const int32_t> PieceSlice(int32_t part) const
    {
        const KVS::IntPair g = PartPieces(part);
        return KVS::ArraySlice<const int32_t>{g.first, g.second, pieces.partPieces.items};
    }
    bool IsPieceOf(int32_t piece, int32_t part) const
    {
        const KVS::IntPair g = PartPieces(part);
        for (int32_t i = g.first; i < g.second; ++i)
            if (pieces.partPieces.items[i] == piece)
                return true;
        return false;
    }
    int32_t& Sample(int32_t part, int32_t k, int32_t l) const { return sample[part * samplesPerPart + k * a + l]; }
    int32_t& Corner(int32_t part, int32_t i, int32_t j) const
    {
        return corner[part * cornersPerPart + i * (a + 1) + j];
    }
    void Gather(int32_t part, double coef[9]) const { GatherPartCoefficients(pieces, s.coefficients, coef, part); }

    // The sample's value in fine Z, clamped to the box; false for a value
    // without a place (NaN), which then lies in no piece.
    bool FineZ(const double coef[9], int32_t k, int32_t l, int32_t& z) const
    {
        const float value = float(Evaluate(coef, &basis[3 * k], &basis[3 * l]));
        float f = s.metric->ToFineZ(value);
        if (f < zLow)
            f = zLow;
        if (f > zHigh)
            f = zHigh;
        if (std::isnan(f))
            return false;
        z = int32_t(f);
        return true;
    }

    void SamplePass();
    void CornerPass();
    void Copy(int32_t from, int32_t fi, int32_t fj, int32_t to, int32_t ti, int32_t tj) const
    {
        const int32_t x = Corner(from, fi, fj);
        int32_t& y = Corner(to, ti, tj);
        if (y >= C)
            y = x;
    }
    QuadLink FaultSideLink(int32_t A, int32_t B) const;
    int32_t LocateNeighbourPart(int32_t row, int32_t col, int32_t P0, int32_t P, int32_t r, int32_t c) const;
    QuadLink SideLink(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t side) const;
    void BuildQuads(KVS::Array<MeshQuad>& quads) const;
    void CheckLinks(const KVS::Array<MeshQuad>& quads) const;
    void CornerData(KVS::Array<IntPoint2>& positions, KVS::Array<CornerSlope>& slopes) const;

    template <class F>
    void ForEachPart(F&& f) const
    {
        for (int32_t row = s.low.rows; row < s.high.rows; ++row)
            for (int32_t col = s.low.columns; col < s.high.columns; ++col) {
                const KVS::IntPair parts = CellParts(row, col);
                for (int32_t p = parts.first; p < parts.second; ++p)
                    f(row, col, p);
            }
    }
};

void Tessellation::SamplePass()
{
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        if (!HasPieces(p)) {
            for (int32_t k = 0; k < a; ++k)
                for (int32_t l = 0; l < a; ++l)
                    Sample(p, k, l) = Q++;
            return;
        }
        double coef[9];
        Gather(p, coef);
        for (int32_t k = 0; k < a; ++k)
            for (int32_t l = 0; l < a; ++l) {
                IntPoint3 pt{col * kFineCellSide + (2 * l + 1) * U / 2, row * kFineCellSide + (2 * k + 1) * U / 2, 0};
                if (FineZ(coef, k, l, pt.z) && CellPiecesContainPoint(*s.incidence, PieceSlice(p), pt))
                    Sample(p, k, l) = Q++;
            }
    });
}

void Tessellation::CornerPass()
{
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        const bool lower = row > s.low.rows, left = col > s.low.columns, right = col < s.high.columns - 1;
        if (!HasPieces(p)) {
            if (lower && left)
                Copy(CellParts(row - 1, col - 1).first, a, a, p, 0, 0);
            if (lower)
                for (int32_t l = 0; l <= a; ++l)
                    Copy(CellParts(row - 1, col).first, a, l, p, 0, l);
            if (left)
                for (int32_t l = 0; l <= a; ++l)
                    Copy(CellParts(row, col - 1).first, l, a, p, l, 0);
            for (int32_t i = 0; i <= a; ++i)
                for (int32_t j = 0; j <= a; ++j)
                    if (Corner(p, i, j) >= C)
                        Corner(p, i, j) = C++;
            return;
        }
        ShareSubCellCorners(
            pieces, p, row, col, lower, left, right, a, [this](int32_t r, int32_t c) { return CellParts(r, c); },
            [this](int32_t u, int32_t i, int32_t j, int32_t q, int32_t i2, int32_t j2) { Copy(u, i, j, q, i2, j2); });
        for (int32_t k = 0; k < a; ++k)
            for (int32_t l = 0; l < a; ++l) {
                if (Sample(p, k, l) == INT_MAX)
                    continue;
                const int32_t ij[4][2] = {{k, l}, {k, l + 1}, {k + 1, l}, {k + 1, l + 1}};
                for (const auto& c : ij)
                    if (Corner(p, c[0], c[1]) >= C)
                        Corner(p, c[0], c[1]) = C++;
            }
    });
}

QuadLink Tessellation::FaultSideLink(int32_t A, int32_t B) const
{
    const FaultCellIncidence& inc = *s.incidence;
    // A piece in front of a fault holds {neighbour, pieceCount + f} with the
    // neighbour the smaller number; which side finds it picks the slot.
    auto find = [&](int32_t from, int32_t other, int32_t& fault) {
        const KVS::IntPair g = PartPieces(from);
        for (int32_t i = g.first; i < g.second; ++i) {
            const KVS::IntPair links = inc.pieceLinks.groups[pieces.partPieces.items[i]];
            for (int32_t e = links.first; e < links.second; ++e) {
                const KVS::IntPair link = inc.pieceLinks.items[e];
                if (link.first < link.second && IsPieceOf(link.first, other)) {
                    fault = CrossedFault(inc.pieceCount, link);
                    if (fault != INT_MAX)
                        return true;
                }
            }
        }
        return false;
    };
    int32_t fault = INT_MAX;
    if (find(A, B, fault))
        return QuadLink{INT_MAX, Q + fault};
    if (find(B, A, fault))
        return QuadLink{Q + fault, INT_MAX};
    throw KVS::EInternal();
}

int32_t Tessellation::LocateNeighbourPart(int32_t row, int32_t col, int32_t P0, int32_t P, int32_t r, int32_t c) const
{
    double coef[9];
    Gather(P, coef);
    const int32_t br = P == P0 ? std::clamp(r, 0, a - 1) : (r + a) % a;
    const int32_t bc = P == P0 ? std::clamp(c, 0, a - 1) : (c + a) % a;
    IntPoint3 pt{col * kFineCellSide + (2 * c + 1) * U / 2, row * kFineCellSide + (2 * r + 1) * U / 2, 0};
    const int32_t cellRow = row + (r + a) / a - 1, cellCol = col + (c + a) / a - 1;
    if (!InWindow(cellRow, cellCol) || !FineZ(coef, br, bc, pt.z))
        throw KVS::EInternal();
    const KVS::IntPair parts = CellParts(cellRow, cellCol);
    for (int32_t w = parts.first; w < parts.second; ++w)
        if (w != P && CellPiecesContainPoint(*s.incidence, PieceSlice(w), pt))
            return w;
    throw KVS::EInternal();
}

// The directions of the four sides: the same-part neighbour sample offset,
// the neighbouring cell, its sample read and the located point.
struct SideRule {
    int32_t dk, dl;     // neighbour sample within the part
    int32_t drow, dcol; // neighbouring cell
    bool (*forward)(const FaultCellPieces&, int32_t, int32_t) noexcept;
    bool (*back)(const FaultCellPieces&, int32_t, int32_t) noexcept;
};
const SideRule kSides[4] = {
    {-1, 0, -1, 0, &StencilContinuesBelow, &StencilContinuesAbove},
    {0, 1, 0, 1, &StencilContinuesRight, &StencilContinuesLeft},
    {1, 0, 1, 0, &StencilContinuesAbove, &StencilContinuesBelow},
    {0, -1, 0, -1, &StencilContinuesLeft, &StencilContinuesRight},
};

QuadLink Tessellation::SideLink(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t side) const
{
    const SideRule& rule = kSides[side];
    const int32_t nk = k + rule.dk, nl = l + rule.dl;
    if (nk >= 0 && nk < a && nl >= 0 && nl < a) {
        const int32_t m = Sample(P, nk, nl);
        if (m != INT_MAX)
            return QuadLink{m, m};
        return FaultSideLink(P, LocateNeighbourPart(row, col, P, P, nk, nl));
    }
    const int32_t nrow = row + rule.drow, ncol = col + rule.dcol;
    if (!InWindow(nrow, ncol))
        return QuadLink{INT_MAX, INT_MAX};
    // The neighbour cell's sample next to this one.
    const int32_t rk = (nk + a) % a, rl = (nl + a) % a;
    int32_t hits = 0, misses = 0, hit = INT_MAX, missed = INT_MAX;
    const KVS::IntPair parts = CellParts(nrow, ncol);
    for (int32_t u = parts.first; u < parts.second; ++u) {
        if (!rule.forward(pieces, P, u))
            continue;
        const int32_t m = Sample(u, rk, rl);
        if (m != INT_MAX) {
            ++hits;
            hit = m;
        } else {
            ++misses;
            missed = u;
        }
    }
    if (hits > 1 || (hits == 0 && misses > 1))
        throw KVS::EInternal();
    if (hits == 1)
        return QuadLink{hit, hit};
    const int32_t W = misses == 1 ? missed : P;
    const int32_t V = LocateNeighbourPart(row, col, P, W, nk, nl);
    const KVS::IntPair own = CellParts(row, col);
    for (int32_t z = own.first; z < own.second; ++z)
        if (rule.back(pieces, V, z))
            return FaultSideLink(P, z);
    return FaultSideLink(W, V);
}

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
                q.corners[0] = Corner(p, k, l);
                q.corners[1] = Corner(p, k, l + 1);
                q.corners[2] = Corner(p, k + 1, l + 1);
                q.corners[3] = Corner(p, k + 1, l);
                for (int32_t side = 0; side < 4; ++side)
                    q.links[side] = SideLink(row, col, p, k, l, side);
            }
    });
}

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
            const int32_t opposite = (k + 2) & 3;
            if (o.corners[opposite] != q.corners[(k + 1) & 3] || o.corners[(opposite + 1) & 3] != q.corners[k])
                throw KVS::EInternal();
        }
    }
}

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
                slopes.items[n] = CornerSlope{float(Evaluate(coef, wy, wx)), float(Evaluate(coef, wy, dx)),
                                              float(Evaluate(coef, dy, wx))};
            }
    });
}

// The two relaxation systems (x and y) of one sweep.
struct Axis {
    double* offset;
    double* diagonal;
    double* rhs;
    const uint8_t* fixed;
};

void AddQuadSmoothingTerms(const Axis& s, const MeshQuad& quad, const KVS::Array<MeshQuad>& quads, int32_t Q, double w,
                           double sw)
{
    const int32_t* c = quad.corners;
    const double* v = s.offset;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t ci = c[i], opp = c[(i + 2) & 3], n1 = c[(i + 1) & 3], n3 = c[(i + 3) & 3];
        s.diagonal[ci] += 2.0 * w / 3.0;
        s.rhs[ci] -= (w / 3.0) * (2.0 * v[ci] - v[opp] - v[n1] / 2.0 - v[n3] / 2.0);
    }
    // The two corners the neighbour passes for each side.
    static const int32_t kPassed[4][2] = {{3, 2}, {0, 1}, {1, 0}, {2, 1}};
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t n = LinkedQuad(quad.links[k]);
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

TsroQuadMesh& RelaxQuadMesh(TsroQuadMesh& result, const KVS::Array<IntPoint2>& positions,
                            const KVS::Array<CornerSlope>& slopes, const KVS::Array<MeshQuad>& quads,
                            const TsroGridMetric& metric, const IntBox3& box, const QuadRelaxationControl& control)
{
    result.Clear();
    if (positions.count != slopes.count)
        throw KVS::EInternal();
    const int32_t N = positions.count, Q = quads.count;
    if (Q <= 0)
        return result;
    const int32_t N2 = CheckedMul(N, 2);
    Block<double> offsets = Repeated<double>(N2, 0.0), diagonal = Repeated<double>(N2, 0.0),
                  rhs = Repeated<double>(N2, 0.0);
    Block<uint8_t> fixed = Repeated<uint8_t>(N2, uint8_t(0));
    const Axis axes[2] = {{offsets.get(), diagonal.get(), rhs.get(), fixed.get()},
                          {offsets.get() + N, diagonal.get() + N, rhs.get() + N, fixed.get() + N}};

    QuadOutline outline;
    struct OutlineGuard {
        QuadOutline& o;
        ~OutlineGuard() { o.Clear(); }
    } guard{outline};
    TraceCellRegionOutline(outline, quads.items, Q);
    auto corner = [&](int32_t n) -> const IntPoint2& {
        if (n < 0 || n >= N)
            throw KVS::EInternal();
        return positions.items[n];
    };
    for (int32_t r = 0; r < outline.groupCount; ++r) {
        const OutlineRun& run = outline.groups[r];
        if (run.linkA != INT_MAX || run.linkB != INT_MAX)
            continue;
        for (int32_t e = run.firstEdge; e < run.endEdge; ++e) {
            const KVS::IntPair edge = outline.items[e];
            const IntPoint2 &pa = corner(edge.first), &pb = corner(edge.second);
            if ((pa.x == box.minX && pb.x == box.minX) || (pa.x == box.maxX && pb.x == box.maxX))
                fixed[edge.first] = fixed[edge.second] = 1;
            if ((pa.y == box.minY && pb.y == box.minY) || (pa.y == box.maxY && pb.y == box.maxY))
                fixed[N + edge.first] = fixed[N + edge.second] = 1;
        }
    }
    for (int32_t m = 0; m < Q; ++m)
        for (int32_t c : quads.items[m].corners)
            corner(c);

    for (int32_t iteration = 1;; ++iteration) {
        for (int32_t i = 0; i < N2; ++i) {
            diagonal[i] = 0.01;
            rhs[i] = -0.01 * offsets[i];
        }
        for (const Axis& axis : axes)
            for (int32_t m = 0; m < Q; ++m)
                AddQuadSmoothingTerms(axis, quads.items[m], quads, Q, 1.0, 0.01);
        for (int32_t r = 0; r < outline.groupCount; ++r) {
            const OutlineRun& run = outline.groups[r];
            if (run.linkA == INT_MAX && run.linkB == INT_MAX)
                continue;
            for (int32_t e = run.firstEdge + 1; e < run.endEdge; ++e) {
                const int32_t q0 = outline.items[e - 1].first, q1 = outline.items[e].first,
                              q2 = outline.items[e].second;
                for (int32_t d = 0; d < 2; ++d) {
                    auto fine = [&](int32_t n) { return double(d == 0 ? positions.items[n].x : positions.items[n].y); };
                    const Axis& s = axes[d];
                    const double D = (fine(q0) - 2.0 * fine(q1) + fine(q2)) / kFineCellSide;
                    const double S = D + s.offset[q0] - 2.0 * s.offset[q1] + s.offset[q2];
                    s.diagonal[q0] += 10.0;
                    s.rhs[q0] -= 10.0 * S;
                    s.diagonal[q1] += 40.0;
                    s.rhs[q1] += 20.0 * S;
                    s.diagonal[q2] += 10.0;
                    s.rhs[q2] -= 10.0 * S;
                }
            }
        }
        double largest = 0.0;
        for (int32_t i = 0; i < N2; ++i) {
            if (fixed[i])
                continue;
            const double delta = rhs[i] / diagonal[i];
            offsets[i] += delta / 2.0;
            largest = std::max(largest, delta * delta / 4.0);
        }
        if (std::isnan(largest))
            throw GTSR::Exeptions::ECalcImpossible();
        if (largest <= 1e-8)
            break;
        if (iteration >= control.maxIterations)
            throw GTSR::Exeptions::ECalcImpossible();
        if (control.progress)
            ReportOrStop(*control.progress,
                         ProgressPoint(control.from, control.to, double(iteration) / control.maxIterations));
    }

    KVS::Array<WorldPoint3F> vertices;
    KVS::Reset(vertices, N);
    for (int32_t i = 0; i < N; ++i) {
        const double dx = offsets[i], dy = offsets[N + i];
        const float X = float(positions.items[i].x + kFineCellSide * dx);
        const float Y = float(positions.items[i].y + kFineCellSide * dy);
        const CornerSlope& sl = slopes.items[i];
        vertices.items[i] = WorldPoint3F{metric.ToWorldX(X, Y), metric.ToWorldY(X, Y),
                                         float(sl.value + sl.slopeX * dx + sl.slopeY * dy)};
    }
    try {
        KVS::AssignCopy(result.quads, Q, quads.items);
    } catch (...) {
        KVS::DynArrayFree(vertices);
        throw;
    }
    result.vertices = vertices;
    return result;
}

bool SurfaceViewHasCells(const SurfaceFieldView& surface)
{
    if (!surface.pieces || !surface.incidence || !surface.metric || surface.coefficientCount < 0 ||
        (!surface.coefficients && surface.coefficientCount > 0))
        throw KVS::EInvalidPtr();
    const int32_t rows = surface.high.rows - surface.low.rows, cols = surface.high.columns - surface.low.columns;
    if (rows < 0 || cols < 0 || surface.pieces->virtualCount > surface.coefficientCount)
        throw TSRO::GRID::EIncompatible();
    if (rows == 0 || cols == 0)
        return false;
    if (surface.pieces->cellParts.rowCount != rows || surface.pieces->cellParts.colCount != cols)
        throw TSRO::GRID::EIncompatible();
    return true;
}

TsroQuadMesh& TessellateField(const SurfaceFieldView& surface, TsroQuadMesh& result, int32_t a,
                              const QuadRelaxationControl& control)
{
    result.Clear();
    if (!IsSubdivisionFactor(a))
        throw KVS::EInternal();
    if (!SurfaceViewHasCells(surface))
        return result;

    Tessellation t(surface, a);
    t.SamplePass();
    t.CornerPass();
    KVS::Array<MeshQuad> quads;
    KVS::Array<IntPoint2> positions;
    KVS::Array<CornerSlope> slopes;
    try {
        t.BuildQuads(quads);
        t.CheckLinks(quads);
        t.CornerData(positions, slopes);
        RelaxQuadMesh(result, positions, slopes, quads, *surface.metric, surface.box, control);
    } catch (...) {
        KVS::DynArrayFree(slopes);
        KVS::DynArrayFree(positions);
        KVS::DynArrayFree(quads);
        result.Clear();
        throw;
    }
    KVS::DynArrayFree(slopes);
    KVS::DynArrayFree(positions);
    KVS::DynArrayFree(quads);
    return result;
}

} // namespace KVG
