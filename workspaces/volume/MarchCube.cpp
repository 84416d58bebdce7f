/*
 * Turns one cube cell of sampled values into the triangles of the level surface passing through
 * it. The corners, tested against the level, give a bit mask, and a 256-entry table maps that mask
 * to a canonical case and the rotation that carries the case onto the cell. The table is built on
 * first use by turning cases 1 to 21 through the cube's 24 rotations, with split rules choosing
 * among rotations that would cut one polygon differently. Vertices are then interpolated on the
 * edges where the value crosses the level.
 */
#include <cmath>
#include <cstdlib>

#include "workspaces/volume/LevelSurface.h"

namespace {

struct Edge {
    uint8_t a, b;
};
struct CaseTriangle {
    Edge v[3];
};
struct CubeCase {
    uint8_t canonical; // inside corners, bit k for corner k
    int8_t triangleCount;
    // Six slots fit the largest case, 20; slots past triangleCount are zero and are not read.
    CaseTriangle triangles[6];
};

constexpr uint8_t Set(std::initializer_list<int> corners)
{
    uint8_t m = 0;
    for (int c : corners)
        m |= uint8_t(1u << c);
    return m;
}

#define E(a, b) Edge{a, b}
// T names three edges by their end corners: T(0, 3, 0, 4, 0, 1) cuts off corner 0. Each edge of a
// case must join an inside corner to an outside one, since EdgeVertex divides by the difference of
// their values; which end comes first does not matter.
#define T(p, q, r, s, u, w) CaseTriangle{{E(p, q), E(r, s), E(u, w)}}

// The canonical triangulations; cases 15 to 21 are their own, never the
// reversed triangles of their complements.
const CubeCase kCases[22] = {
    {0, 0, {}},
    {Set({0}), 1, {T(0, 3, 0, 4, 0, 1)}},
    {Set({0, 4}), 2, {T(0, 3, 4, 5, 0, 1), T(4, 5, 0, 3, 4, 7)}},
    {Set({0, 5}), 2, {T(0, 4, 0, 1, 0, 3), T(5, 6, 1, 5, 4, 5)}},
    {Set({0, 6}), 2, {T(0, 3, 0, 4, 0, 1), T(5, 6, 6, 7, 2, 6)}},
    {Set({0, 1, 4}), 3, {T(0, 3, 4, 5, 1, 5), T(0, 3, 1, 5, 1, 2), T(4, 5, 0, 3, 4, 7)}},
    {Set({0, 2, 4}), 3, {T(0, 3, 4, 5, 0, 1), T(4, 5, 0, 3, 4, 7), T(1, 2, 2, 6, 2, 3)}},
    {Set({1, 3, 4}), 3, {T(4, 7, 4, 5, 0, 4), T(0, 1, 1, 5, 1, 2), T(3, 7, 0, 3, 2, 3)}},
    {Set({0, 1, 4, 5}), 2, {T(0, 3, 5, 6, 1, 2), T(5, 6, 0, 3, 4, 7)}},
    {Set({0, 2, 4, 6}), 4, {T(0, 3, 4, 5, 0, 1), T(4, 5, 0, 3, 4, 7), T(1, 2, 6, 7, 2, 3), T(6, 7, 1, 2, 5, 6)}},
    {Set({0, 1, 3, 4}), 4, {T(4, 7, 1, 5, 2, 3), T(4, 7, 2, 3, 3, 7), T(2, 3, 1, 5, 1, 2), T(1, 5, 4, 7, 4, 5)}},
    {Set({0, 1, 4, 7}), 4, {T(0, 3, 6, 7, 1, 5), T(0, 3, 1, 5, 1, 2), T(1, 5, 6, 7, 4, 5), T(6, 7, 0, 3, 3, 7)}},
    {Set({0, 1, 2, 4}), 4, {T(0, 3, 4, 5, 2, 6), T(0, 3, 2, 6, 2, 3), T(2, 6, 4, 5, 1, 5), T(4, 5, 0, 3, 4, 7)}},
    {Set({0, 2, 5, 7}), 4, {T(0, 3, 0, 4, 0, 1), T(5, 6, 1, 5, 4, 5), T(4, 7, 3, 7, 6, 7), T(1, 2, 2, 6, 2, 3)}},
    {Set({0, 1, 4, 6}),
     4,
     {T(0, 3, 4, 5, 1, 5), T(0, 3, 1, 5, 1, 2), T(4, 5, 0, 3, 4, 7), T(6, 7, 2, 6, 5, 6)}},
    {Set({2, 3, 5, 6, 7}), 3, {T(0, 3, 1, 5, 4, 5), T(0, 3, 4, 5, 4, 7), T(1, 5, 0, 3, 1, 2)}},
    {Set({1, 3, 5, 6, 7}),
     5,
     {T(4, 5, 1, 2, 0, 1), T(1, 2, 4, 5, 2, 6), T(4, 7, 2, 6, 4, 5), T(4, 7, 2, 3, 2, 6), T(2, 3, 4, 7, 0, 3)}},
    {Set({0, 2, 5, 6, 7}),
     5,
     {T(4, 7, 2, 3, 1, 5), T(4, 7, 1, 5, 4, 5), T(1, 5, 2, 3, 1, 2), T(2, 3, 4, 7, 3, 7), T(0, 4, 0, 1, 0, 3)}},
    {Set({1, 2, 3, 5, 6, 7}), 2, {T(4, 7, 0, 1, 4, 5), T(0, 1, 4, 7, 0, 3)}},
    {Set({1, 2, 3, 4, 6, 7}),
     4,
     {T(5, 6, 0, 1, 1, 5), T(0, 1, 5, 6, 0, 3), T(0, 3, 4, 5, 0, 4), T(4, 5, 0, 3, 5, 6)}},
    {Set({1, 2, 3, 4, 5, 7}),
     6,
     {T(0, 4, 6, 7, 5, 6), T(6, 7, 0, 4, 0, 3), T(0, 3, 2, 6, 6, 7), T(2, 6, 0, 3, 0, 1), T(0, 1, 5, 6, 2, 6),
      T(5, 6, 0, 1, 0, 4)}},
    {Set({1, 2, 3, 4, 5, 6, 7}), 1, {T(0, 4, 0, 3, 0, 1)}},
};

#undef T
#undef E

// How cases 8, 11 and 12 split their polygon, pattern by pattern: for case 8
// the two edges joined by the diagonal, for 11 and 12 the three edges of the
// central triangle.
struct SplitRule {
    int8_t caseNumber;
    uint8_t inside;
    // For case 8 only the first two edges count; the 0-0 in third place is filler and is not
    // compared.
    Edge edges[3];
};
#define S(c, i, a0, a1, b0, b1, c0, c1) SplitRule{c, i, {Edge{a0, a1}, Edge{b0, b1}, Edge{c0, c1}}}
const SplitRule kSplits[] = {
    S(8, Set({0, 1, 2, 3}), 1, 5, 3, 7, 0, 0),   S(8, Set({0, 1, 4, 5}), 0, 3, 5, 6, 0, 0),
    S(8, Set({1, 2, 5, 6}), 0, 1, 6, 7, 0, 0),   S(8, Set({0, 3, 4, 7}), 2, 3, 4, 5, 0, 0),
    S(8, Set({2, 3, 6, 7}), 1, 2, 4, 7, 0, 0),   S(8, Set({4, 5, 6, 7}), 0, 4, 2, 6, 0, 0),
    S(11, Set({0, 2, 3, 4}), 0, 1, 2, 6, 4, 7),  S(11, Set({0, 1, 3, 5}), 1, 2, 3, 7, 4, 5),
    S(11, Set({1, 2, 4, 5}), 0, 4, 2, 3, 5, 6),  S(11, Set({0, 1, 2, 6}), 0, 4, 2, 3, 5, 6),
    S(11, Set({2, 3, 5, 6}), 1, 2, 3, 7, 4, 5),  S(11, Set({0, 4, 5, 6}), 0, 1, 2, 6, 4, 7),
    S(11, Set({1, 2, 3, 7}), 0, 3, 1, 5, 6, 7),  S(11, Set({0, 1, 4, 7}), 0, 3, 1, 5, 6, 7),
    S(11, Set({3, 4, 5, 7}), 0, 3, 1, 5, 6, 7),  S(11, Set({0, 3, 6, 7}), 0, 1, 2, 6, 4, 7),
    S(11, Set({2, 4, 6, 7}), 0, 4, 2, 3, 5, 6),  S(11, Set({1, 5, 6, 7}), 1, 2, 3, 7, 4, 5),
    S(12, Set({0, 1, 2, 4}), 0, 3, 2, 6, 4, 5),  S(12, Set({1, 2, 3, 5}), 0, 1, 3, 7, 5, 6),
    S(12, Set({0, 3, 4, 5}), 1, 5, 2, 3, 4, 7),  S(12, Set({0, 2, 3, 6}), 0, 4, 1, 2, 6, 7),
    S(12, Set({0, 1, 5, 6}), 0, 4, 1, 2, 6, 7),  S(12, Set({2, 4, 5, 6}), 0, 4, 1, 2, 6, 7),
    S(12, Set({0, 1, 3, 7}), 1, 5, 2, 3, 4, 7),  S(12, Set({2, 3, 4, 7}), 0, 3, 2, 6, 4, 5),
    S(12, Set({1, 4, 5, 7}), 0, 1, 3, 7, 5, 6),  S(12, Set({1, 2, 6, 7}), 0, 1, 3, 7, 5, 6),
    S(12, Set({0, 4, 6, 7}), 0, 3, 2, 6, 4, 5),  S(12, Set({3, 5, 6, 7}), 1, 5, 2, 3, 4, 7),
};
#undef S

// Corner k sits at (x, y, z) = kCorner[k], each 0 or 1.
constexpr int8_t kCorner[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                  {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};

// Finds the corner by search and aborts for coordinates other than 0 and 1, which would mean a
// broken rotation.
int CornerAt(int x, int y, int z)
{
    for (int k = 0; k < 8; ++k)
        if (kCorner[k][0] == x && kCorner[k][1] == y && kCorner[k][2] == z)
            return k;
    std::abort();
}

struct Rotations {
    uint8_t map[24][8];
};

// The 24 proper rotations: signed permutation matrices of determinant 1,
// acting on the centred corner coordinates.
Rotations MakeRotations()
{
    Rotations r{};
    int n = 0;
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const int parity[6] = {1, -1, -1, 1, 1, -1};
    for (int p = 0; p < 6; ++p)
        for (int signs = 0; signs < 8; ++signs) {
            const int s[3] = {signs & 1 ? -1 : 1, signs & 2 ? -1 : 1, signs & 4 ? -1 : 1};
            // The determinant of a signed permutation matrix is the permutation's parity times the
            // three signs. Keeping only +1 leaves 24 of the 48 matrices and rules out mirror
            // images, which would reverse the winding of the triangles.
            if (parity[p] * s[0] * s[1] * s[2] != 1)
                continue;
            for (int k = 0; k < 8; ++k) {
                int c[3];
                for (int axis = 0; axis < 3; ++axis) {
                    // Centring maps 0 and 1 to -1 and 1, so a sign flip swaps the two faces of an
                    // axis. With the identity permutation and signs = 3, corner 0 at (0, 0, 0)
                    // goes to (1, 1, 0), so its map entry is 2.
                    const int centred = 2 * kCorner[k][perms[p][axis]] - 1;
                    c[axis] = (s[axis] * centred + 1) / 2;
                }
                r.map[n][k] = uint8_t(CornerAt(c[0], c[1], c[2]));
            }
            ++n;
        }
    if (n != 24)
        std::abort();
    return r;
}

bool SameEdge(Edge e, Edge f) { return (e.a == f.a && e.b == f.b) || (e.a == f.b && e.b == f.a); }

Edge Rotate(Edge e, const uint8_t* map) { return Edge{map[e.a], map[e.b]}; }

bool SameEdgeSet(const Edge* e, const Edge* f, int n)
{
    // The order of the edges is ignored. Looking up each e in f is enough for equality, because
    // the edges of e are distinct: they come from one triangle, turned by a one-to-one map.
    for (int i = 0; i < n; ++i) {
        bool found = false;
        for (int j = 0; j < n; ++j)
            found = found || SameEdge(e[i], f[j]);
        if (!found)
            return false;
    }
    return true;
}

// Whether rotation map, used for case c on pattern inside, splits the
// polygon as the split rules say (always for the other cases).
bool SplitMatches(int c, uint8_t inside, const uint8_t* map)
{
    if (c != 8 && c != 11 && c != 12)
        return true;
    Edge mine[3];
    int n;
    if (c == 8) {
        // The diagonal joins the first two vertices of the first triangle,
        // the two that both triangles share.
        mine[0] = Rotate(kCases[8].triangles[0].v[0], map);
        mine[1] = Rotate(kCases[8].triangles[0].v[1], map);
        n = 2;
    } else {
        for (int k = 0; k < 3; ++k)
            mine[k] = Rotate(kCases[c].triangles[0].v[k], map);
        n = 3;
    }
    for (const SplitRule& rule : kSplits)
        if (rule.caseNumber == c && rule.inside == inside)
            return SameEdgeSet(mine, rule.edges, n);
    std::abort(); // every pattern of these cases has its rule
}

struct PatternTable {
    CubePattern entry[256];
};

PatternTable MakePatternTable()
{
    const Rotations rotations = MakeRotations();
    PatternTable t{};
    // The first rotation that fits claims an entry and later ones are skipped. Masks 0 and 255
    // belong to none of these cases and keep case number 0, which means no surface. A split rule
    // that no rotation satisfies would leave its mask at 0 as well, so a changed rule must name
    // edges the rotated case can produce.
    for (int c = 1; c <= 21; ++c)
        for (const auto& map : rotations.map) {
            uint8_t inside = 0;
            // Canonical corner k lands on cell corner map[k]. With a map that takes 0 to 2, case 1
            // with its mask 1 fills entry 4.
            for (int k = 0; k < 8; ++k)
                if (kCases[c].canonical >> k & 1)
                    inside |= uint8_t(1u << map[k]);
            CubePattern& e = t.entry[inside];
            if (e.caseNumber != 0 || !SplitMatches(c, inside, map))
                continue;
            e.caseNumber = int8_t(c);
            for (int k = 0; k < 8; ++k)
                e.rotation[k] = map[k];
        }
    return t;
}

const PatternTable& Patterns()
{
    static const PatternTable table = MakePatternTable();
    return table;
}

// The vertex on the edge between an inside corner i and an outside corner o.
SurfaceVertex EdgeVertex(const CellCorners& cell, int i, int o, float level)
{
    const float a = cell.value[i], b = cell.value[o];
    // Each end is weighted by the other end's distance from the level. With a = 3, b = 1 and level
    // 2.5, wo = 0.5, wi = 1.5 and d = 2, so the vertex lies a quarter of the way from i to o.
    // Since a >= level > b, d is above zero. The blended nx, ny, nz are not scaled to unit length
    // here.
    const float wo = a - level, wi = level - b, d = a - b;
    const SurfaceVertex& P = cell.vertex[i];
    const SurfaceVertex& Q = cell.vertex[o];
    return SurfaceVertex{(wo * Q.x + wi * P.x) / d,    (wo * Q.y + wi * P.y) / d,    (wo * Q.z + wi * P.z) / d,
                         (wo * Q.nx + wi * P.nx) / d, (wo * Q.ny + wi * P.ny) / d, (wo * Q.nz + wi * P.nz) / d};
}

} // namespace

const CubePattern& CubePatternOf(uint8_t insideMask) noexcept { return Patterns().entry[insideMask]; }

int32_t CubeCaseTriangleCount(int32_t caseNumber) noexcept
{
    return caseNumber >= 0 && caseNumber <= 21 ? kCases[caseNumber].triangleCount : 0;
}

void MarchCube(KVS::DynArray<SurfaceTriangle>& list, float level, const CellCorners& cell)
{
    uint8_t inside = 0;
    for (int k = 0; k < 8; ++k)
        if (cell.value[k] >= level)
            inside |= uint8_t(1u << k);
    const CubePattern& pattern = CubePatternOf(inside);
    if (pattern.caseNumber == 0)
        return;
    const CubeCase& c = kCases[pattern.caseNumber];
    for (int t = 0; t < c.triangleCount; ++t) {
        SurfaceVertex v[3];
        for (int k = 0; k < 3; ++k) {
            // The rotation turns canonical corners into corners of this cell. The case table lists
            // edge ends in either order, so the mask tells which one is inside. With the inside
            // corner passed first, two cells that share an edge compute its vertex from the same
            // operands in the same order.
            const int p = pattern.rotation[c.triangles[t].v[k].a], q = pattern.rotation[c.triangles[t].v[k].b];
            v[k] = inside >> p & 1 ? EdgeVertex(cell, p, q, level) : EdgeVertex(cell, q, p, level);
        }
        TriangleList::Append(list, v[0], v[1], v[2]);
    }
}
