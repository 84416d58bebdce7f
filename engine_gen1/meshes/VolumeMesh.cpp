#include "engine_gen1/meshes/VolumeMesh.h"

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

void TsroVolumeMesh::Clear() noexcept
{
    KVS::DynArrayClear(vertices);
    KVS::DynArrayClear(cells);
    KVS::DynArrayClear(extra);
}

namespace
{

using namespace TessellationSupport;

// The sides of a cell in the order −Z, −Y, −X, +X, +Y, +Z; the lateral ones
// with the same-part neighbour sample offset (row, column), the neighbouring
// cell and the continuation tests forward and back.
struct LateralRule {
    int32_t side;
    LatticeStep step;
};
const LateralRule kLateral[4] = {
    {1, {-1, 0, &StencilContinuesBelow, &StencilContinuesAbove}},
    {2, {0, -1, &StencilContinuesLeft, &StencilContinuesRight}},
    {3, {0, 1, &StencilContinuesRight, &StencilContinuesLeft}},
    {4, {1, 0, &StencilContinuesAbove, &StencilContinuesBelow}},
};

// One volume mesh: L layers of samples between L + 1 layers of corners on
// the stratum, and the number E that marks its top and bottom.
struct VolumeBuild : PartLattice {
    const StratumVolumeView& v;
    int32_t L;
    int32_t E = 0;

    VolumeBuild(const StratumVolumeView& view, int32_t L_, int32_t a_)
        : PartLattice(view.surface, a_, L_, CheckedAdd(L_, 1)), v(view), L(L_)
    {
        for (int32_t e = 0; e < s.incidence->entries.count; ++e) {
            const FaultNetworkEntry& entry = s.incidence->entries.items[e];
            E = CheckedAdd(E, entry.network ? entry.network->faults.count : 0);
        }
    }

    // The part's stencil values at the centre of layer k.
    void PartCoefficients(int32_t part, int32_t k, double coef[9]) const override
    {
        double slopes[9];
        v.partCoefficients(v.context, part, double(2 * k + 1) / double(2 * L), coef, slopes);
    }

    CellSide DepthSide(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t m, int32_t dk) const;
    void BuildHexCells(KVS::Array<HexCell>& cells) const;
    void CornerData(KVS::Array<VolumeCornerPosition>& positions, KVS::Array<VolumeCornerValue>& values) const;

    // For every corner a part that holds it, and where in the part.
    void AnchorCorners();
    bool Holds(int32_t part, int32_t corner) const;
    // Brings corner n, moved by (dx, dy) cell lengths and dl layers from its
    // lattice place, back to its own side of any fault it was carried
    // across; a corner on the top or the bottom stays there.
    void KeepOnOwnSide(int32_t n, const VolumeCornerPosition& place, double& dx, double& dy, double& dl) const;

    Block<int32_t> anchorPart;
    Block<VolumeCornerPosition> anchorCorner; // (column, row, layer) in the part
    Block<KVS::IntPair> partCell;             // (row, column) of every part
};

void VolumeBuild::AnchorCorners()
{
    anchorPart = Repeated<int32_t>(C, INT_MAX);
    anchorCorner = Repeated<VolumeCornerPosition>(C, VolumeCornerPosition{0, 0, 0});
    partCell = Repeated<KVS::IntPair>(partCount, KVS::IntPair{0, 0});
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        partCell[p] = KVS::IntPair{row, col};
        for (int32_t k = 0; k <= L; ++k)
            for (int32_t i = 0; i <= a; ++i)
                for (int32_t j = 0; j <= a; ++j) {
                    const int32_t n = Corner(p, k, i, j);
                    if (n < C && anchorPart[n] == INT_MAX) {
                        anchorPart[n] = p;
                        anchorCorner[n] = VolumeCornerPosition{j, i, k};
                    }
                }
    });
}

bool VolumeBuild::Holds(int32_t part, int32_t corner) const
{
    for (int32_t k = 0; k <= L; ++k)
        for (int32_t i = 0; i <= a; ++i)
            for (int32_t j = 0; j <= a; ++j)
                if (Corner(part, k, i, j) == corner)
                    return true;
    return false;
}

void VolumeBuild::KeepOnOwnSide(int32_t n, const VolumeCornerPosition& place, double& dx, double& dy,
                                double& dl) const
{
    const int32_t P = anchorPart[n];
    if (P == INT_MAX)
        return;
    const KVS::IntPair cell = partCell[P];
    const int32_t i = anchorCorner[n].y, j = anchorCorner[n].x, k = anchorCorner[n].level;
    const WayPoint end{place.x + kFineCellSide * dx, place.y + kFineCellSide * dy, (place.level + dl) / L};
    // The way back of the whole move; else from the centres of the part's
    // small cells at the corner, where the corner's level may move, and of
    // their columns at the corner's depth, brought onto the window's border
    // where the corner lies on it.
    const bool fixedX = place.x == s.box.minX || place.x == s.box.maxX;
    const bool fixedY = place.y == s.box.minY || place.y == s.box.maxY;
    WayPoint starts[21] = {{double(place.x), double(place.y), double(place.level) / L}};
    int32_t count = 1;
    auto add = [&](int32_t x, int32_t y, double depth) {
        starts[count++] = WayPoint{double(fixedX ? place.x : x), double(fixedY ? place.y : y), depth};
    };
    const bool levelMoves = place.level > 0 && place.level < L;
    for (int32_t pass = levelMoves ? 0 : 1; pass < 2; ++pass)
        for (int32_t layer = std::max(k - 1, 0); layer <= std::min(k, L - 1); ++layer)
            for (int32_t l = std::max(i - 1, 0); l <= std::min(i, a - 1); ++l)
                for (int32_t m = std::max(j - 1, 0); m <= std::min(j, a - 1); ++m)
                    if (Sample(P, layer, l, m) != INT_MAX)
                        add(cell.second * kFineCellSide + (2 * m + 1) * U / 2,
                            cell.first * kFineCellSide + (2 * l + 1) * U / 2,
                            pass == 0 ? double(2 * layer + 1) / (2 * L) : end.depth);
    // Then from the places of the corners next to it in its level, which
    // along the border may be the only places on its side.
    const int32_t next[4][2] = {{i, j - 1}, {i, j + 1}, {i - 1, j}, {i + 1, j}};
    for (const auto& c : next)
        if (c[0] >= 0 && c[0] <= a && c[1] >= 0 && c[1] <= a && Corner(P, k, c[0], c[1]) < C)
            add(cell.second * kFineCellSide + c[1] * U, cell.first * kFineCellSide + c[0] * U, end.depth);
    auto across = [&](const WayPoint& p) {
        double coef[9], depth[9], wx[3], wy[3];
        v.partCoefficients(v.context, P, p.depth, coef, depth);
        QuadraticWeights((p.x - double(cell.second) * kFineCellSide) / kFineCellSide, wx);
        QuadraticWeights((p.y - double(cell.first) * kFineCellSide) / kFineCellSide, wy);
        return Across(p.x, p.y, Evaluate(coef, wy, wx), [&](int32_t w) { return Holds(w, n); });
    };
    WayPoint back;
    if (BackOnOwnSide(starts, count, end, across, back)) {
        dx = (back.x - place.x) / kFineCellSide;
        dy = (back.y - place.y) / kFineCellSide;
        dl = back.depth * L - place.level;
    }
}

CellSide VolumeBuild::DepthSide(int32_t row, int32_t col, int32_t P, int32_t k, int32_t l, int32_t m,
                                int32_t dk) const
{
    const int32_t nk = k + dk;
    if (nk < 0)
        return CellSide{INT_MAX, E};
    if (nk >= L)
        return CellSide{E, INT_MAX};
    const int32_t n = Sample(P, nk, l, m);
    if (n != INT_MAX)
        return CellSide{n, n};
    const KVS::IntPair f = FaultSide(P, LocateNeighbourPart(row, col, P, P, nk, l, m));
    return CellSide{f.first, f.second};
}

void VolumeBuild::BuildHexCells(KVS::Array<HexCell>& cells) const
{
    KVS::Reset(cells, Q);
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        for (int32_t k = 0; k < L; ++k)
            for (int32_t l = 0; l < a; ++l)
                for (int32_t m = 0; m < a; ++m) {
                    const int32_t n = Sample(p, k, l, m);
                    if (n == INT_MAX)
                        continue;
                    HexCell& h = cells.items[n];
                    const int32_t c[8] = {Corner(p, k, l, m),         Corner(p, k, l, m + 1),
                                          Corner(p, k, l + 1, m + 1), Corner(p, k, l + 1, m),
                                          Corner(p, k + 1, l, m + 1), Corner(p, k + 1, l, m),
                                          Corner(p, k + 1, l + 1, m), Corner(p, k + 1, l + 1, m + 1)};
                    std::copy(c, c + 8, h.corners);
                    h.sides[0] = DepthSide(row, col, p, k, l, m, -1);
                    h.sides[5] = DepthSide(row, col, p, k, l, m, 1);
                    for (const LateralRule& rule : kLateral) {
                        const KVS::IntPair n = LateralSide(row, col, p, k, l, m, rule.step);
                        h.sides[rule.side] = CellSide{n.first, n.second};
                    }
                }
    });
}

// Every cell named behind a side names this cell behind the opposite side,
// and every corner is a corner number.
void CheckCells(const KVS::Array<HexCell>& cells, int32_t cornerCount)
{
    for (int32_t n = 0; n < cells.count; ++n) {
        const HexCell& h = cells.items[n];
        for (int32_t c : h.corners)
            if (c < 0 || c >= cornerCount)
                throw KVS::EInternal();
        for (int32_t side = 0; side < 6; ++side) {
            const CellSide cs = h.sides[side];
            if (!cs.IsInterior())
                continue;
            if (cs.first < 0 || cs.first >= cells.count)
                throw KVS::EInternal();
            const CellSide back = cells.items[cs.first].sides[5 - side];
            if (back.first != n || back.second != n)
                throw KVS::EInternal();
        }
    }
}

void VolumeBuild::CornerData(KVS::Array<VolumeCornerPosition>& positions,
                             KVS::Array<VolumeCornerValue>& values) const
{
    KVS::Reset(positions, C);
    KVS::Reset(values, C);
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        for (int32_t k = 0; k <= L; ++k) {
            double coef[9], depth[9];
            v.partCoefficients(v.context, p, double(k) / double(L), coef, depth);
            for (int32_t i = 0; i <= a; ++i)
                for (int32_t j = 0; j <= a; ++j) {
                    const int32_t n = Corner(p, k, i, j);
                    if (n >= C)
                        continue;
                    positions.items[n] = VolumeCornerPosition{col * kFineCellSide + j * U, row * kFineCellSide + i * U, k};
                    double wx[3], wy[3], dx[3], dy[3];
                    QuadraticWeights(double(j) / a, wx);
                    QuadraticWeights(double(i) / a, wy);
                    QuadraticSlopes(double(j) / a, dx);
                    QuadraticSlopes(double(i) / a, dy);
                    values.items[n] = VolumeCornerValue{float(Evaluate(coef, wy, wx)), float(Evaluate(depth, wy, wx)),
                                                        float(Evaluate(coef, wy, dx)), float(Evaluate(coef, dy, wx))};
                }
        }
    });
}

// ---- relaxation ----------------------------------------------------------

struct Vec3 {
    double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }

// One axis system of one sweep over the nominal positions.
struct AxisSystem {
    const Vec3* nominal;
    double* offset;
    double* diagonal;
    double* rhs;
    int32_t axis; // 0 x, 1 y, 2 level

    double Coordinate(int32_t k) const
    {
        const Vec3& p = nominal[k];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    }
};

// Adds the quadratic form a·Γ + bs·ωωᵀ over `count` involved corners (Γ
// over the first `gammaCount` of them) to the diagonal of each of the three
// axis systems and, applied to that axis's state (the offsets, or with
// `absolute` the positions), to its right-hand side. The form is the same for
// the three axes, so it is applied to them together; each axis still takes
// its terms in the order of the elements. Nothing when a coefficient is not
// finite, which a degenerate element of the lattice gives.
void AddForm(const AxisSystem* axes, const int32_t* corner, int32_t count, const double* gamma, int32_t gammaCount,
             const double* omega, double a, double bs, bool absolute)
{
    if (!std::isfinite(bs))
        return;
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(omega[i]))
            return;
    for (int32_t i = 0; i < gammaCount * gammaCount; ++i)
        if (!std::isfinite(gamma[i]))
            return;
    for (int32_t d = 0; d < 3; ++d) {
        const AxisSystem& s = axes[d];
        double w[8];
        double ow = 0.0;
        for (int32_t j = 0; j < count; ++j) {
            w[j] = corner[j] == INT_MAX ? 0.0 : s.offset[corner[j]] + (absolute ? s.Coordinate(corner[j]) : 0.0);
            ow += omega[j] * w[j];
        }
        for (int32_t i = 0; i < count; ++i) {
            if (corner[i] == INT_MAX)
                continue;
            double gw = 0.0, gii = 0.0;
            if (i < gammaCount) {
                for (int32_t j = 0; j < gammaCount; ++j)
                    gw += gamma[i * gammaCount + j] * w[j];
                gii = gamma[i * gammaCount + i];
            }
            s.diagonal[corner[i]] += a * gii + bs * omega[i] * omega[i];
            s.rhs[corner[i]] -= a * gw + bs * omega[i] * ow;
        }
    }
}

void AddTetraFairnessTerms(const AxisSystem* s, double a, double b, int32_t P0, int32_t P1, int32_t P2, int32_t P3,
                           int32_t F3, int32_t F2, int32_t F0, int32_t F1)
{
    const Vec3* p = s[0].nominal;
    const Vec3 e1 = p[P1] - p[P0], e2 = p[P2] - p[P0], e3 = p[P3] - p[P0];
    Vec3 N[4];
    N[3] = Cross(e1, e2);
    N[2] = Cross(e3, e1);
    N[1] = Cross(e2, e3);
    N[0] = Cross(p[P2] - p[P3], p[P1] - p[P3]);
    const double V6 = -Dot(Cross(e1, e2), e3);
    if (!(V6 > 0.0))
        return;
    const double G = 1.0 / (V6 * V6);
    const int32_t F[4] = {F0, F1, F2, F3};
    // Heights of the beyond-corners over their faces.
    double h[4] = {0, 0, 0, 0};
    for (int32_t j = 0; j < 4; ++j)
        if (F[j] != INT_MAX)
            h[j] = Dot(N[j], p[F[j]] - (j == 0 ? p[P3] : p[P0]));
    double omega[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t i = 0; i < 4; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < 4; ++j) {
            if (F[j] == INT_MAX)
                continue;
            const double n2 = Dot(N[j], N[j]);
            if (i == j)
                sum += n2;
            else
                sum += n2 * Dot(N[i], p[F[j]] - (i == 0 ? p[P3] : p[P0])) / h[j];
        }
        omega[i] = G * sum;
    }
    // (P0, P1, P2, P3, F3, F2, F0, F1).
    const int32_t order[4] = {3, 2, 0, 1};
    for (int32_t n = 0; n < 4; ++n) {
        const int32_t j = order[n];
        omega[4 + n] = F[j] != INT_MAX ? Dot(N[j], N[j]) / (h[j] * V6) : 0.0;
    }
    double gamma[16];
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            gamma[i * 4 + j] = Dot(N[i], N[j]);
    const int32_t corner[8] = {P0, P1, P2, P3, F3, F2, F0, F1};
    AddForm(s, corner, 8, gamma, 4, omega, a, b * V6, false);
}

// The six tetrahedra of a cell around its diagonal c3–c4 and the corners
// beyond their faces: a corner of the same cell, or corner c3 or c4 of the
// cell behind one of its sides, none when that side has no cell behind it.
struct TetraSpec {
    int32_t p[4];
    // F3, F2, F0, F1: below 10 a corner of the cell; 10 + side the neighbour's
    // c3, 20 + side its c4.
    int32_t beyond[4];
};
const TetraSpec kTetras[6] = {
    {{3, 0, 5, 4}, {10 + 2, 1, 20 + 1, 6}}, {{3, 5, 6, 4}, {10 + 2, 0, 20 + 5, 7}},
    {{3, 6, 7, 4}, {10 + 4, 5, 20 + 5, 2}}, {{3, 7, 2, 4}, {10 + 4, 6, 20 + 3, 1}},
    {{3, 2, 1, 4}, {10 + 0, 7, 20 + 3, 0}}, {{3, 1, 0, 4}, {10 + 0, 2, 20 + 1, 5}},
};

void AddHexCellTerms(const AxisSystem* s, const KVS::Array<HexCell>& cells, double a, double b, const HexCell& cell)
{
    auto beyond = [&](int32_t code) -> int32_t {
        if (code < 10)
            return cell.corners[code];
        const int32_t side = code % 10, which = code < 20 ? 3 : 4;
        const CellSide cs = cell.sides[side];
        if (!cs.IsInterior())
            return INT_MAX;
        return cells.items[cs.first].corners[which];
    };
    for (const TetraSpec& t : kTetras)
        AddTetraFairnessTerms(s, a, b, cell.corners[t.p[0]], cell.corners[t.p[1]], cell.corners[t.p[2]],
                              cell.corners[t.p[3]], beyond(t.beyond[0]), beyond(t.beyond[1]), beyond(t.beyond[2]),
                              beyond(t.beyond[3]));
}

void AddTriangleFairnessTerms(const AxisSystem* s, double a, double b, int32_t K1, int32_t K2, int32_t K3,
                              int32_t E3, int32_t E1, int32_t E2)
{
    const Vec3* p = s[0].nominal;
    const Vec3 d12 = p[K2] - p[K1], d23 = p[K3] - p[K2], d31 = p[K1] - p[K3];
    const double R = Norm(Cross(d12, d31));
    if (!(R > 0.0))
        return;
    const bool h3 = E3 != INT_MAX, h1 = E1 != INT_MAX, h2 = E2 != INT_MAX;
    const double W3 = h3 ? Norm(Cross(p[K2] - p[E3], p[E3] - p[K1])) : 0.0;
    const double W1 = h1 ? Norm(Cross(p[K3] - p[E1], p[E1] - p[K2])) : 0.0;
    const double W2 = h2 ? Norm(Cross(p[K1] - p[E2], p[E2] - p[K3])) : 0.0;
    double z[6];
    z[0] = (h3 ? Dot(d12, p[K2] - p[E3]) / W3 : Dot(d12, d23) / R) +
           (h2 ? Dot(d31, p[E2] - p[K3]) / W2 : Dot(d23, d31) / R) + (h1 ? 0.0 : Dot(d23, d23) / R);
    z[1] = (h1 ? Dot(d23, p[K3] - p[E1]) / W1 : Dot(d23, d31) / R) +
           (h3 ? Dot(d12, p[E3] - p[K1]) / W3 : Dot(d12, d31) / R) + (h2 ? 0.0 : Dot(d31, d31) / R);
    z[2] = (h1 ? Dot(d23, p[E1] - p[K2]) / W1 : Dot(d12, d23) / R) +
           (h2 ? Dot(d31, p[K1] - p[E2]) / W2 : Dot(d12, d31) / R) + (h3 ? 0.0 : Dot(d12, d12) / R);
    z[3] = h3 ? -Dot(d12, d12) / W3 : 0.0;
    z[4] = h1 ? -Dot(d23, d23) / W1 : 0.0;
    z[5] = h2 ? -Dot(d31, d31) / W2 : 0.0;
    const double gamma[9] = {Dot(d23, d23), Dot(d23, d31), Dot(d12, d23), Dot(d23, d31), Dot(d31, d31),
                             Dot(d12, d31), Dot(d12, d23), Dot(d12, d31), Dot(d12, d12)};
    const int32_t corner[6] = {K1, K2, K3, E3, E1, E2};
    AddForm(s, corner, 6, gamma, 3, z, a, b, true);
}

bool IsFaultKey(CellSide key, CellSide bottom, CellSide top) noexcept
{
    return key.first != key.second && !CellSide::Equals(key, bottom) && !CellSide::Equals(key, top);
}

// The corner beyond edge j of face f of a patch: the corner two on from the
// edge that runs back along it on the face across; INT_MAX when none.
int32_t BeyondEdge(const HexFacePatch& patch, const HexFace& f, int32_t j)
{
    const FaceLink link = f.links[j];
    if (link.first != link.second || link.first == INT_MAX)
        return INT_MAX;
    if (link.first < 0 || link.first >= patch.faces.count)
        throw KVS::EInternal();
    const HexFace& o = patch.faces.items[link.first];
    const int32_t from = f.corners[(j + 1) & 3], to = f.corners[j];
    for (int32_t i = 0; i < 4; ++i)
        if (o.corners[i] == from && o.corners[(i + 1) & 3] == to)
            return o.corners[(i + 2) & 3];
    return INT_MAX;
}

TsroVolumeMesh& RelaxAndPlace(TsroVolumeMesh& result, const KVS::Array<VolumeCornerPosition>& positions,
                              const KVS::Array<VolumeCornerValue>& values, const KVS::Array<HexCell>& cells,
                              CellSide bottom, CellSide top, const TsroGridMetric& metric, const IntBox3& box,
                              int32_t L, const VolumeRelaxationControl& control, const VolumeBuild* sides)
{
    result.Clear();
    if (positions.count < 0 || values.count < 0 || cells.count < 0 || L < 1)
        throw KVS::ERange();
    if (positions.count != values.count)
        throw KVS::EInternal();
    const int32_t N = positions.count;
    if (cells.count == 0)
        return result;
    CheckCells(cells, N);

    KVS::ScopeGuard clearResult([&] { result.Clear(); });
    KVS::AssignCopy(result.cells, cells.count, cells.items);
    KVS::Array<HexFacePatch> patches{};
    KVS::ScopeGuard freePatches([&] { HexFacePatchArray::Free(patches); });
    BuildHexFacePatches(patches, result.cells.items, result.cells.count);

    const int32_t N3 = CheckedMul(N, 3);
    Block<double> offsets = Repeated<double>(N3, 0.0), diagonal = Repeated<double>(N3, 0.0),
                  rhs = Repeated<double>(N3, 0.0);
    Block<uint8_t> fixed = Repeated<uint8_t>(N3, uint8_t(0)), onFault = Repeated<uint8_t>(N, uint8_t(0));
    Block<Vec3> nominal = Repeated<Vec3>(N, Vec3{0, 0, 0});
    for (int32_t k = 0; k < N; ++k) {
        const VolumeCornerPosition& q = positions.items[k];
        nominal[k] = Vec3{double(q.x) / kFineCellSide, double(q.y) / kFineCellSide, double(q.level)};
        fixed[k] = q.x == box.minX || q.x == box.maxX;
        fixed[N + k] = q.y == box.minY || q.y == box.maxY;
        fixed[2 * N + k] = q.level == 0 || q.level == L;
    }
    for (int32_t p = 0; p < patches.count; ++p) {
        if (!IsFaultKey(patches.items[p].key, bottom, top))
            continue;
        for (int32_t f = 0; f < patches.items[p].faces.count; ++f)
            for (int32_t c : patches.items[p].faces.items[f].corners) {
                if (c < 0 || c >= N)
                    throw KVS::EInternal();
                onFault[c] = 1;
            }
    }
    AxisSystem axes[3];
    for (int32_t d = 0; d < 3; ++d)
        axes[d] = AxisSystem{nominal.Get(), offsets.Get() + size_t(d) * N, diagonal.Get() + size_t(d) * N,
                             rhs.Get() + size_t(d) * N, d};

    for (int32_t iteration = 1;; ++iteration) {
        for (int32_t d = 0; d < 3; ++d)
            for (int32_t k = 0; k < N; ++k) {
                const double g = onFault[k] ? 0.1 : 0.01;
                axes[d].diagonal[k] = g;
                axes[d].rhs[k] = -g * axes[d].offset[k];
            }
        for (int32_t n = 0; n < cells.count; ++n)
            AddHexCellTerms(axes, result.cells, 0.0001, 0.01, result.cells.items[n]);
        for (int32_t p = 0; p < patches.count; ++p) {
            const HexFacePatch& patch = patches.items[p];
            if (!IsFaultKey(patch.key, bottom, top))
                continue;
            for (int32_t f = 0; f < patch.faces.count; ++f) {
                const HexFace& face = patch.faces.items[f];
                const int32_t* S = face.corners;
                int32_t e[4];
                for (int32_t j = 0; j < 4; ++j)
                    e[j] = BeyondEdge(patch, face, j);
                AddTriangleFairnessTerms(axes, 0.1, 100.0, S[0], S[1], S[3], e[0], S[2], e[3]);
                AddTriangleFairnessTerms(axes, 0.1, 100.0, S[2], S[3], S[1], e[2], S[0], e[1]);
            }
        }
        if (RelaxationSweepSettles(offsets.Get(), diagonal.Get(), rhs.Get(), fixed.Get(), N3, 1e-6, iteration,
                                   control))
            break;
    }

    // The relaxation knows the faults only by the staircases along them:
    // what it carried across one comes back.
    if (sides)
        for (int32_t k = 0; k < N; ++k)
            sides->KeepOnOwnSide(k, positions.items[k], offsets[k], offsets[N + k], offsets[2 * N + k]);

    // The level offsets count layers, and one layer is 1 / L of the
    // depth over which the depth slope is taken.
    KVS::Reset(result.vertices, N);
    for (int32_t k = 0; k < N; ++k) {
        const double dx = offsets[k], dy = offsets[N + k], dl = offsets[2 * N + k] / L;
        const float X = float(positions.items[k].x + kFineCellSide * dx);
        const float Y = float(positions.items[k].y + kFineCellSide * dy);
        const VolumeCornerValue& v = values.items[k];
        result.vertices.items[k] = WorldPoint3F{
            metric.ToWorldX(X, Y), metric.ToWorldY(X, Y),
            float(v.value + v.depthSlope * dl + v.slopeY * dy + v.slopeX * dx)};
    }
    clearResult.Dismiss();
    return result;
}

} // namespace

TsroVolumeMesh& RelaxVolumeMesh(TsroVolumeMesh& result, const KVS::Array<VolumeCornerPosition>& positions,
                                const KVS::Array<VolumeCornerValue>& values, const KVS::Array<HexCell>& cells,
                                CellSide bottom, CellSide top, const TsroGridMetric& metric, const IntBox3& box,
                                int32_t L, const VolumeRelaxationControl& control)
{
    return RelaxAndPlace(result, positions, values, cells, bottom, top, metric, box, L, control, nullptr);
}

TsroVolumeMesh& BuildVolumeMesh(const StratumVolumeView& stratum, TsroVolumeMesh& result, int32_t L, int32_t a,
                                const VolumeRelaxationControl& control)
{
    result.Clear();
    if (!IsSubdivisionFactor(a))
        throw KVS::EInternal();
    if (L < 1)
        throw KVS::ERange();
    if (!stratum.partCoefficients)
        throw KVS::EInvalidPtr();
    if (!SurfaceViewHasCells(stratum.surface))
        return result;

    VolumeBuild b(stratum, L, a);
    b.SamplePass();
    b.CornerPass();
    KVS::OwnedExactArray<HexCell> cells;
    KVS::OwnedExactArray<VolumeCornerPosition> positions;
    KVS::OwnedExactArray<VolumeCornerValue> values;
    KVS::ScopeGuard clearResult([&] { result.Clear(); });
    b.BuildHexCells(cells);
    CheckCells(cells, b.C);
    b.CornerData(positions, values);
    b.AnchorCorners();
    RelaxAndPlace(result, positions, values, cells, CellSide{INT_MAX, b.E}, CellSide{b.E, INT_MAX},
                  *stratum.surface.metric, stratum.surface.box, L, control, &b);
    clearResult.Dismiss();
    return result;
}

KVS::Array<HexFacePatch>& BuildHexMeshFaces(const TsroVolumeMesh& mesh, KVS::Array<HexFacePatch>& patches)
{
    return BuildHexFacePatches(patches, mesh.cells.items, mesh.cells.count);
}

} // namespace KVG
