/*
 * Turns a curve into a chain of grid corners, then fits a quadratic spline field to the vectors
 * from those corners to the curve. DemoModel::Build drives the stages in order: sampling, exact
 * clipping cell by cell, chaining, nearest points, and last the least-squares fit. Clipping
 * decides its crossings and nearest corners in exact arithmetic, so no tolerance is involved.
 * Units change on the way: the path and the random points are in fine units, while the curve, the
 * node vectors and the field use cells. The fit and GradientAt share the same basis functions,
 * with y choosing the row and x the column.
 */
#include "workspaces_extra/clipdemo/ClipDemoModel.h"

#include <algorithm>
#include <cmath>

#include "engine/progress/StageProgress.h"
#include "engine_gen1/solver/LsqSolver.h"
#include "engine_gen1/solver/MatrixAdapter.h"
#include "platform/win/Crt.h"

namespace ClipDemo {

namespace {

using KVG::Fine128;
using KVG::Fine64;

// Three-point Gauss-Legendre on [0, 1]: exact for the degree-4 products of
// two quadratics.
constexpr double kGaussT[3] = {0.5 - 0.3872983346207417, 0.5, 0.5 + 0.3872983346207417};
constexpr double kGaussW[3] = {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};
constexpr double kSecond[3] = {1.0, -2.0, 1.0};

// M, K and S are symmetric, but C, G and H are not: their first index names the factor with the
// lower derivative. C[0][1], for example, is -2 times the integral of B_0, which is 1/6, giving
// -1/3, while C[1][0] is 2/3.
CellIntegrals MakeIntegrals() noexcept
{
    CellIntegrals t{};
    for (int q = 0; q < 3; ++q) {
        double v[3], d[3];
        BasisValues(kGaussT[q], v);
        BasisDerivatives(kGaussT[q], d);
        const double w = kGaussW[q];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                t.M[a][b] += w * v[a] * v[b];
                t.K[a][b] += w * d[a] * d[b];
                t.S[a][b] += w * kSecond[a] * kSecond[b];
                t.C[a][b] += w * v[a] * kSecond[b];
                t.G[a][b] += w * d[a] * kSecond[b];
                t.H[a][b] += w * v[a] * d[b];
            }
    }
    return t;
}

// Computes ax * by - ay * bx without rounding, so parallel vectors give exactly zero and
// ClipToTriangle can skip them by sign alone.
Fine128 Cross(int64_t ax, int64_t ay, int64_t bx, int64_t by)
{
    return KVG::FineDifference(KVG::FineProduct(Fine64::FromInt64(ax), Fine64::FromInt64(by)),
                               KVG::FineProduct(Fine64::FromInt64(ay), Fine64::FromInt64(bx)));
}

bool Less(const Fine128& a, const Fine128& b) { return KVG::FineDifference(a, b).IsNegative(); }

// A crossing of a segment with an edge line at tau = num / den, den > 0.
struct Crossing {
    Fine128 num;
    Fine128 den;
    IntPoint2 corner;
};

// NearestCorner compares these values only for one and the same p, so any scale the offset carries
// is common to both sides. The squares are widened before the addition to leave room for its
// carry.
KVG::Fine224 SquaredDistance(IntPoint2 corner, const KVG::RationalPoint2& p)
{
    const KVG::FineVec2<3> o = KVG::RationalPoint2::ScaledOffset(corner, p);
    return KVG::FineSum(KVG::FineWidened<7>(KVG::FineProduct(o.x, o.x)),
                        KVG::FineWidened<7>(KVG::FineProduct(o.y, o.y)));
}

// The corner with the least exact squared distance; ties to the smaller y,
// then the smaller x.
IntPoint2 NearestCorner(const IntPoint2 (&triangle)[3], const KVG::RationalPoint2& p)
{
    IntPoint2 best = triangle[0];
    KVG::Fine224 bestDistance = SquaredDistance(best, p);
    for (int k = 1; k < 3; ++k) {
        const KVG::Fine224 d = SquaredDistance(triangle[k], p);
        const KVG::Fine224 diff = KVG::FineDifference(d, bestDistance);
        const IntPoint2 c = triangle[k];
        if (diff.IsNegative() || (diff.IsZero() && (c.y < best.y || (c.y == best.y && c.x < best.x)))) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

// The tables are built on the first call and live until the program ends, so a caller may keep the
// reference. Initialisation of the local static is thread-safe.
const CellIntegrals& QuadraticIntegrals() noexcept
{
    static const CellIntegrals tables = MakeIntegrals();
    return tables;
}

// The values sum to 1 at any t. They are 0.5, 0.5, 0 at t = 0 and 0, 0.5, 0.5 at t = 1, so the
// field continues across a cell border, where the functions shift by one index.
void BasisValues(double t, double v[3]) noexcept
{
    v[0] = 0.5 - t + 0.5 * t * t;
    v[1] = 0.5 + t - t * t;
    v[2] = 0.5 * t * t;
}

void BasisDerivatives(double t, double d[3]) noexcept
{
    d[0] = t - 1.0;
    d[1] = 1.0 - 2.0 * t;
    d[2] = t;
}

std::vector<IntPoint2> SamplePolyline(const DemoCurve& curve)
{
    std::vector<IntPoint2> line;
    for (int32_t l = 0; l < curve.SpanCount(); ++l)
        for (int32_t m = 0; m < 10; ++m) {
            // The parameter is computed afresh from integers, so rounding does not build up along
            // the curve. The cast below cuts towards zero: 10.6 cells are 1356.8 fine units and
            // become 1356.
            const Point2 p = curve.At((10 * l + m) * 0.1);
            line.push_back(IntPoint2{static_cast<int32_t>(p.x * kFinePerCell), static_cast<int32_t>(p.y * kFinePerCell)});
        }
    return line;
}

std::vector<PathPiece> ClipToTriangle(const IntPoint2 (&triangle)[3], const std::vector<IntPoint2>& polyline)
{
    std::vector<PathPiece> pieces;
    // Written as s + 1 < size because size() - 1 would wrap around for an empty polyline.
    for (size_t s = 0; s + 1 < polyline.size(); ++s) {
        const IntPoint2 b = polyline[s], e = polyline[s + 1];
        const int64_t sx = KVG::FineDiff32(e.x, b.x), sy = KVG::FineDiff32(e.y, b.y);
        Crossing found[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const IntPoint2 p = triangle[k], q = triangle[(k + 1) % 3];
            const int64_t dx = KVG::FineDiff32(q.x, p.x), dy = KVG::FineDiff32(q.y, p.y);
            // From b + tau * (e - b) = p + u * (q - p), crossing both sides with the edge
            // direction removes u and leaves tau = num / den. A segment (0, 0) to (10, 0) against
            // an edge (4, -5) to (4, 5) gives 40 / 100, so tau = 0.4.
            Fine128 num = Cross(KVG::FineDiff32(p.x, b.x), KVG::FineDiff32(p.y, b.y), dx, dy);
            Fine128 den = Cross(sx, sy, dx, dy);
            // Negating both keeps tau and makes den positive, which the range test and the later
            // cross-multiplication need to keep their direction.
            if (den.IsNegative()) {
                num = KVG::FineNegated(num);
                den = KVG::FineNegated(den);
            }
            // Keeps 0 < tau < 1 strictly: a segment that merely starts or ends on the edge line
            // does not count, and a parallel one drops out through den = 0. This test also has to
            // precede the intersection, which is then asked only for lines that meet.
            if (!num.IsPositive() || !den.IsPositive() || !Less(num, den))
                continue;
            KVG::RationalPoint2 point = KVG::IntersectLinesRational(b, e, p, q);
            found[count++] = Crossing{num, den, NearestCorner(triangle, point)};
        }
        if (count != 2)
            continue;
        // tau0 < tau1 as num0 den1 < num1 den0, the denominators positive.
        const auto a = KVG::FineProduct(found[0].num, found[1].den), c = KVG::FineProduct(found[1].num, found[0].den);
        // Equal tau values count as the first being nearer, so the order of the edges decides when
        // both crossings coincide.
        const bool firstNearer = !KVG::FineDifference(c, a).IsNegative();
        const IntPoint2 from = firstNearer ? found[0].corner : found[1].corner;
        const IntPoint2 to = firstNearer ? found[1].corner : found[0].corner;
        if (!(from == to))
            pieces.push_back(PathPiece{from, to});
    }
    return pieces;
}

std::vector<PathPiece> SnapToCells(const std::vector<IntPoint2>& polyline)
{
    constexpr int32_t h = kFinePerCell;
    std::vector<PathPiece> path;
    for (int32_t y0 = 0; y0 < kCells * h; y0 += h)
        for (int32_t x0 = 0; x0 < kCells * h; x0 += h) {
            // t1 and t2 share the diagonal from (x0, y0) to the opposite corner; t3 and t4 share
            // the other one. Each pair covers the cell once, so pieces from the two pairs must not
            // be mixed.
            const IntPoint2 t1[3] = {{x0 + h, y0}, {x0, y0}, {x0 + h, y0 + h}};
            const IntPoint2 t2[3] = {{x0, y0 + h}, {x0 + h, y0 + h}, {x0, y0}};
            const IntPoint2 t3[3] = {{x0, y0}, {x0, y0 + h}, {x0 + h, y0}};
            const IntPoint2 t4[3] = {{x0 + h, y0 + h}, {x0 + h, y0}, {x0, y0 + h}};
            std::vector<PathPiece> p1 = ClipToTriangle(t1, polyline), p2 = ClipToTriangle(t2, polyline);
            std::vector<PathPiece> p3 = ClipToTriangle(t3, polyline), p4 = ClipToTriangle(t4, polyline);
            // The demonstration keeps the split with more pieces: the one
            // along the main diagonal when the other gives fewer, else the
            // other one (a tie included).
            const bool mainDiagonal = p3.size() + p4.size() < p1.size() + p2.size();
            const std::vector<PathPiece>& first = mainDiagonal ? p1 : p3;
            const std::vector<PathPiece>& second = mainDiagonal ? p2 : p4;
            path.insert(path.end(), first.begin(), first.end());
            path.insert(path.end(), second.begin(), second.end());
        }
    return path;
}

void ChainPieces(std::vector<PathPiece>& pieces)
{
    const size_t n = pieces.size();
    // Before each pass, pieces[0, l) is the finished chain and the rest are candidates. Pieces are
    // never reversed, only matched end to start. From A-B, C-D, B-C the first pass moves B-C to
    // index 1, and the second finds C-D already in place.
    for (size_t l = 1; l < n; ++l) {
        bool joined = false;
        for (size_t m = l; m < n && !joined; ++m) {
            if (pieces[m].start == pieces[l - 1].end) {
                std::rotate(pieces.begin() + l, pieces.begin() + m, pieces.begin() + m + 1);
                joined = true;
            } else if (pieces[m].end == pieces[0].start) {
                // Putting the piece in front shifts the chain up by one, so its last piece lands
                // at index l, where the next pass looks for it as l - 1.
                std::rotate(pieces.begin(), pieces.begin() + m, pieces.begin() + m + 1);
                joined = true;
            }
        }
        // Neither end can grow any more, and since the chain is unchanged a further search would
        // find nothing either.
        if (!joined) {
            pieces.resize(l);
            return;
        }
    }
}

std::vector<IntPoint2> ChainNodes(const std::vector<PathPiece>& chain)
{
    std::vector<IntPoint2> nodes;
    for (const PathPiece& p : chain)
        nodes.push_back(p.start);
    if (!chain.empty())
        nodes.push_back(chain.back().end);
    return nodes;
}

Point2 DemoField::GradientAt(double x, double y) const noexcept
{
    // The upper border belongs to the last cell: x = 20 gives c = 19 with local t = 1, so the
    // largest column read is 21, the last one. There is no lower clamp, so negative coordinates
    // would index outside the array.
    const int32_t r = std::min(static_cast<int32_t>(std::floor(y)), kCells - 1);
    const int32_t c = std::min(static_cast<int32_t>(std::floor(x)), kCells - 1);
    double va[3], da[3], vd[3], dd[3];
    BasisValues(y - r, va);
    BasisDerivatives(y - r, da);
    BasisValues(x - c, vd);
    BasisDerivatives(x - c, dd);
    Point2 g{0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            g.x += va[i] * dd[j] * coef[r + i][c + j];
            g.y += da[i] * vd[j] * coef[r + i][c + j];
        }
    return g;
}

namespace {

// Couplings outside the window never arise (every function maps into it),
// so the known value is only a formality.
class DemoAdapter final : public TSRO::MatrixAdapter {
public:
    double FixedValue(CellPair) const override { return 0.0; }
};

// Function r covers cells r - 2 to r, so 2 to 19 are the ones whose whole support lies inside the
// grid. That makes 18 unknowns on each axis.
constexpr int32_t kLow = 2, kHigh = kCells; // the window [2, 20) on both axes

// The adapter's position of a field function, false when both of its
// indices lie outside the window.
bool MapFunction(int32_t r, int32_t c, CellPair& out) noexcept
{
    const bool rowOut = r < kLow || r >= kHigh, colOut = c < kLow || c >= kHigh;
    if (rowOut && colOut)
        return false;
    // With one index outside, the function is folded onto the nearest window position: (1, 5)
    // becomes (2, 5). Several functions can therefore share one position.
    out = CellPair{std::clamp(r, kLow, kHigh - 1), std::clamp(c, kLow, kHigh - 1)};
    return true;
}

// Adds term(i1, j1, i2, j2) for every pair of the nine functions of cell
// (r, c), each unordered pair once (pairs mapped onto one position twice).
template <class Term>
void AddCellTerms(DemoAdapter& adapter, int32_t r, int32_t c, Term term)
{
    for (int i1 = 0; i1 < 3; ++i1)
        for (int j1 = 0; j1 < 3; ++j1) {
            CellPair a;
            if (!MapFunction(r + i1, c + j1, a))
                continue;
            for (int i2 = 0; i2 < 3; ++i2)
                for (int j2 = 0; j2 < 3; ++j2) {
                    CellPair b;
                    // Window columns stay below kCells, so this key is unique, and only pairs with
                    // a not before b are entered. The term must therefore be symmetric in its two
                    // functions. Two functions folded onto one position pass in both orders, as
                    // the square of their sum needs both cross products.
                    if (!MapFunction(r + i2, c + j2, b) || kCells * a.row + a.col < kCells * b.row + b.col)
                        continue;
                    adapter.AddEntry(a, b, term(i1, j1, i2, j2));
                }
        }
}

// The squared gradient at local (ty, tx) of cell (r, c), times weight, with
// the right-hand side weight (grad f . v).
void AddGradientTerm(DemoAdapter& adapter, int32_t r, int32_t c, double ty, double tx, double weight, Point2 v)
{
    double vy[3], dy[3], vx[3], dx[3];
    BasisValues(ty, vy);
    BasisDerivatives(ty, dy);
    BasisValues(tx, vx);
    BasisDerivatives(tx, dx);
    // These are the products f_x f_x + f_y f_y of two basis functions, with i running along y and
    // j along x.
    AddCellTerms(adapter, r, c, [&](int i1, int j1, int i2, int j2) {
        return weight * (vy[i1] * vy[i2] * dx[j1] * dx[j2] + dy[i1] * dy[i2] * vx[j1] * vx[j2]);
    });
    // A zero target adds nothing to the right-hand side; the matrix part alone draws the gradient
    // towards zero.
    if (v.x == 0.0 && v.y == 0.0)
        return;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            CellPair a;
            if (MapFunction(r + i, c + j, a))
                adapter.AddToEntry(a, weight * (dx[j] * vy[i] * v.x + vx[j] * dy[i] * v.y));
        }
}

} // namespace

void FitField(const NodeVectors& vectors, const std::vector<IntPoint2>& randomPoints, DemoField& field)
{
    DemoAdapter adapter;
    adapter.Init(CellPair{kLow, kLow}, CellPair{kHigh, kHigh});
    const CellIntegrals& t = QuadraticIntegrals();
    for (int32_t r = 0; r < kCells; ++r)
        for (int32_t c = 0; c < kCells; ++c)
            AddCellTerms(adapter, r, c, [&t](int i1, int j1, int i2, int j2) {
                // The square of f_xx + f_yy, integrated over the cell. The last two products are
                // its cross terms, one for each order of the two functions, which keeps the term
                // symmetric as AddCellTerms requires.
                const double laplacian = t.M[j1][j2] * t.S[i1][i2] + t.S[j1][j2] * t.M[i1][i2] +
                                         t.C[j2][j1] * t.C[i1][i2] + t.C[j1][j2] * t.C[i2][i1];
                // Likewise the square of f_xyy + f_xxy, again with both cross terms.
                const double mixed = t.S[i1][i2] * t.K[j1][j2] + t.S[j1][j2] * t.K[i1][i2] +
                                     t.G[j2][j1] * t.G[i1][i2] + t.G[j1][j2] * t.G[i2][i1];
                return 0.01 * laplacian + 0.1 * mixed;
            });
    for (int32_t k = 0; k < kNodes; ++k)
        for (int32_t m = 0; m < kNodes; ++m) {
            const Point2 v = vectors[k][m];
            // A zero vector means no demand here. Without this skip, every node off the path would
            // have its gradient drawn to zero with the full weight of 10.
            if (v.x == 0.0 && v.y == 0.0)
                continue;
            // Nodes number one more than cells, so node 20 is taken as local 1.0 of cell 19; the
            // others are local 0.0 of their own cell.
            AddGradientTerm(adapter, std::min(k, kCells - 1), std::min(m, kCells - 1), k == kCells ? 1.0 : 0.0,
                            m == kCells ? 1.0 : 0.0, 10.0, v);
        }
    // Quotient and remainder split a fine coordinate into cell and local position: 1999 is cell 15
    // at 79 / 128. This needs coordinates that are not negative. The weight is a thousandth of
    // that of a node.
    for (const IntPoint2& p : randomPoints)
        AddGradientTerm(adapter, p.y / kFinePerCell, p.x / kFinePerCell, double(p.y % kFinePerCell) / kFinePerCell,
                        double(p.x % kFinePerCell) / kFinePerCell, 0.01, Point2{0.0, 0.0});

    TSRO::LsqSolver solver;
    SilentStageProgress progress;
    static_cast<TSRO::SolveOnceInterface<TSRO::CellProblem>&>(solver).Solve(adapter, progress, 0.0, 1.0);
    // Cleared only after the solve, so an exception from it leaves the caller's field as it was.
    // Coefficients outside the window stay zero.
    field = DemoField{};
    for (int32_t r = kLow; r < kHigh; ++r)
        for (int32_t c = kLow; c < kHigh; ++c)
            field.coef[r][c] = adapter.Value(CellPair{r, c});
}

void DemoModel::Build()
{
    randomPoints.clear();
    for (int k = 0; k < 30; ++k) {
        // The first draw becomes y and the second x; swapping them would change the points for a
        // given generator state.
        const int r1 = Win::CrtRand();
        const int r2 = Win::CrtRand();
        randomPoints.push_back(IntPoint2{r2 % 2000, r1 % 2000});
    }
    DemoCurve::Create(curve, Point2{10.6, 3.4}, Point2{3.6, 18.0}, Point2{14.0, 14.0});
    path = SnapToCells(SamplePolyline(curve));
    ChainPieces(path);
    // FitField reads every node, so vectors left from an earlier Build must go before the new path
    // is entered.
    for (auto& row : nodeVectors)
        for (Point2& v : row)
            v = Point2{0.0, 0.0};
    for (const IntPoint2& n : ChainNodes(path)) {
        const Point2 q{double(n.x) / kFinePerCell, double(n.y) / kFinePerCell};
        const Point2 c = curve.NearestPoint(q, 10);
        // Path nodes are cell corners, multiples of 128 from 0 to 2560, so the division is exact
        // and the indices run from 0 to 20.
        nodeVectors[n.y / kFinePerCell][n.x / kFinePerCell] = Point2{c.x - q.x, c.y - q.y};
    }
    FitField(nodeVectors, randomPoints, field);
}

} // namespace ClipDemo
