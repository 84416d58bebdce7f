#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "workspaces/volume/LevelSurface.h"

namespace {

constexpr int kCorner[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
constexpr float kLevel = 0.5f;

struct List {
    ~List() { KVS::DynArrayFree(t); }
    KVS::DynArray<SurfaceTriangle> t{};
};

TEST(CubePatterns, EveryPatternHasACaseWithTheListedCounts)
{
    const int expected[22] = {2, 8, 12, 12, 4, 24, 24, 8, 6, 6, 8, 12, 12, 2, 24, 24, 24, 8, 12, 12, 4, 8};
    int counts[22] = {};
    for (int p = 0; p < 256; ++p) {
        const CubePattern& e = CubePatternOf(uint8_t(p));
        ASSERT_GE(e.caseNumber, 0);
        ASSERT_LE(e.caseNumber, 21);
        ++counts[e.caseNumber];
        EXPECT_EQ(e.caseNumber == 0, p == 0 || p == 255) << p;
    }
    for (int c = 0; c < 22; ++c)
        EXPECT_EQ(counts[c], expected[c]) << "case " << c;
}

// One cell of the unit cube with pattern p: inside corners above the level,
// the others below, every value distinct.
CellCorners UnitCell(int p)
{
    CellCorners cell{};
    for (int k = 0; k < 8; ++k) {
        cell.vertex[k] = SurfaceVertex{float(kCorner[k][0]), float(kCorner[k][1]), float(kCorner[k][2]), 0, 0, 0};
        cell.value[k] = p >> k & 1 ? kLevel + 0.2f + 0.07f * k : kLevel - 0.1f - 0.05f * k;
    }
    return cell;
}

TEST(MarchCube, EachPatternEmitsItsCaseOnEdgesWithOneInsideCorner)
{
    for (int p = 1; p < 255; ++p) {
        List list;
        MarchCube(list.t, kLevel, UnitCell(p));
        ASSERT_EQ(list.t.count, CubeCaseTriangleCount(CubePatternOf(uint8_t(p)).caseNumber)) << p;
        ASSERT_GE(list.t.count, 1);
        for (const SurfaceTriangle& t : list.t)
            for (const SurfaceVertex* v : {&t.a, &t.b, &t.c}) {
                // On an edge of the unit cube: two coordinates are 0 or 1.
                const float c[3] = {v->x, v->y, v->z};
                int free = -1, fixed = 0;
                for (int axis = 0; axis < 3; ++axis) {
                    if (c[axis] == 0.0f || c[axis] == 1.0f)
                        ++fixed;
                    else
                        free = axis;
                }
                ASSERT_EQ(fixed, 2) << "pattern " << p;
                ASSERT_GT(c[free], 0.0f);
                ASSERT_LT(c[free], 1.0f);
                int ends[2], n = 0;
                for (int k = 0; k < 8; ++k) {
                    bool on = true;
                    for (int axis = 0; axis < 3; ++axis)
                        on = on && (axis == free || kCorner[k][axis] == int(c[axis]));
                    if (on)
                        ends[n++] = k;
                }
                ASSERT_EQ(n, 2);
                EXPECT_NE(p >> ends[0] & 1, p >> ends[1] & 1) << "pattern " << p;
            }
    }
}

using Key = std::array<uint32_t, 3>;
Key KeyOf(const SurfaceVertex& v)
{
    Key k;
    std::memcpy(&k[0], &v.x, 4);
    std::memcpy(&k[1], &v.y, 4);
    std::memcpy(&k[2], &v.z, 4);
    return k;
}

// A 4 x 4 x 4 node complex of 27 cells whose middle cell has pattern p and
// whose other nodes lie all below (outerInside false) or all above the
// level, so the surface cannot reach the border: it must close.
void CheckComplex(int p, bool outerInside)
{
    float value[4][4][4];
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 4; ++z)
                value[x][y][z] = outerInside ? kLevel + 0.3f + 0.01f * (x + 2 * y + 3 * z)
                                             : kLevel - 0.3f - 0.01f * (x + 2 * y + 3 * z);
    const CellCorners middle = UnitCell(p);
    for (int k = 0; k < 8; ++k)
        value[1 + kCorner[k][0]][1 + kCorner[k][1]][1 + kCorner[k][2]] = middle.value[k];
    List list;
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z) {
                CellCorners cell;
                for (int k = 0; k < 8; ++k) {
                    const int nx = x + kCorner[k][0], ny = y + kCorner[k][1], nz = z + kCorner[k][2];
                    cell.vertex[k] = SurfaceVertex{float(nx), float(ny), float(nz), 0, 0, 0};
                    cell.value[k] = value[nx][ny][nz];
                }
                MarchCube(list.t, kLevel, cell);
            }
    ASSERT_GT(list.t.count, 0);
    // Directed edges, counted independently of the triangulation: a closed,
    // consistently oriented surface has each one once and its reverse once.
    std::map<std::pair<Key, Key>, int> directed;
    std::set<std::array<Key, 3>> triangles;
    double volume = 0;
    for (const SurfaceTriangle& t : list.t) {
        const Key a = KeyOf(t.a), b = KeyOf(t.b), c = KeyOf(t.c);
        ASSERT_TRUE(a != b && b != c && a != c) << "degenerate triangle, pattern " << p;
        ++directed[{a, b}];
        ++directed[{b, c}];
        ++directed[{c, a}];
        std::array<Key, 3> sorted{a, b, c};
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(triangles.insert(sorted).second) << "duplicate triangle, pattern " << p;
        volume += t.a.x * (double(t.b.y) * t.c.z - double(t.b.z) * t.c.y) -
                  t.a.y * (double(t.b.x) * t.c.z - double(t.b.z) * t.c.x) +
                  t.a.z * (double(t.b.x) * t.c.y - double(t.b.y) * t.c.x);
    }
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1) << "edge used twice in one sense, pattern " << p << (outerInside ? " in" : " out");
        const auto reverse = directed.find({edge.second, edge.first});
        EXPECT_TRUE(reverse != directed.end() && reverse->second == 1)
            << "open edge, pattern " << p << (outerInside ? " in" : " out");
    }
    // Normals point toward higher values: into an enclosed high region
    // (negative volume), out of an enclosed low one.
    if (outerInside)
        EXPECT_GT(volume, 0) << p;
    else
        EXPECT_LT(volume, 0) << p;
}

TEST(MarchCube, EveryPatternClosesConsistentlyWithItsNeighbours)
{
    for (int p = 1; p < 255; ++p) {
        CheckComplex(p, false);
        CheckComplex(p, true);
    }
}

TEST(MarchCube, LevelValuesAndNaNs)
{
    CellCorners cell = UnitCell(0);
    cell.value[0] = kLevel; // at the level: inside, and its vertices sit on it
    {
        List list;
        MarchCube(list.t, kLevel, cell);
        ASSERT_EQ(list.t.count, 1);
        for (const SurfaceVertex* v : {&list.t[0].a, &list.t[0].b, &list.t[0].c}) {
            EXPECT_EQ(v->x, 0.0f);
            EXPECT_EQ(v->y, 0.0f);
            EXPECT_EQ(v->z, 0.0f);
        }
    }
    // A NaN is outside: with every other corner inside it is case 21.
    cell = UnitCell(255);
    cell.value[6] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(CubePatternOf(uint8_t(255 & ~(1 << 6))).caseNumber, 21);
    List list;
    MarchCube(list.t, kLevel, cell);
    EXPECT_EQ(list.t.count, 1);
    List none;
    MarchCube(none.t, kLevel, UnitCell(255));
    MarchCube(none.t, kLevel, UnitCell(0));
    EXPECT_EQ(none.t.count, 0);
}

TEST(MarchCube, VerticesAndNormalsAreInterpolatedOnTheEdge)
{
    CellCorners cell = UnitCell(1); // corner 0 inside
    cell.value[0] = 2.5f;
    cell.value[3] = 0.0f; // the vertex on 0-3 is at x = (2.5 - 0.5) / 2.5
    cell.vertex[0].nx = 4.0f;
    cell.vertex[3].nx = -1.0f;
    List list;
    MarchCube(list.t, kLevel, cell);
    ASSERT_EQ(list.t.count, 1);
    const SurfaceVertex& v = list.t[0].a; // (0-3, 0-4, 0-1)
    EXPECT_FLOAT_EQ(v.x, 0.8f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.nx, 0.2f * 4.0f + 0.8f * -1.0f);
}

} // namespace
