// The drawing arrays of a surface: the same faces, corners, normals and
// wireframe the node-by-node drawing produced, the grid lines kept for a
// grid finer than a view shows, and the faces of a fill-level band.
#include <gtest/gtest.h>

#include <vector>

#include "workspaces/scene/SurfaceArrays.h"

namespace {

using Indices = std::vector<uint32_t>;

// Node (i, j) of a small grid, every component distinct.
SurfaceVertex NodeAt(int i, int j) { return {float(j) + 0.5f, float(i) + 0.25f, float(10 * i + j), 0.1f * j, 0.2f * i, 1.0f + i + j}; }

void ExpectSameVertex(const SurfaceVertex& a, const SurfaceVertex& b, const char* what)
{
    EXPECT_EQ(a.x, b.x) << what;
    EXPECT_EQ(a.y, b.y) << what;
    EXPECT_EQ(a.z, b.z) << what;
    EXPECT_EQ(a.nx, b.nx) << what;
    EXPECT_EQ(a.ny, b.ny) << what;
    EXPECT_EQ(a.nz, b.nz) << what;
}

TEST(SurfaceArrays, AGridGivesTheQuadsBothWaysRoundAndItsRowsThenColumnsAsLines)
{
    SurfaceVertex row0[3] = {NodeAt(0, 0), NodeAt(0, 1), NodeAt(0, 2)};
    SurfaceVertex row1[3] = {NodeAt(1, 0), NodeAt(1, 1), NodeAt(1, 2)};
    SurfaceVertex* rows[2] = {row0, row1};
    const SurfaceArrays a = GridSurfaceArrays(rows, 2, 3);
    EXPECT_EQ(a.corners, 4);
    ASSERT_EQ(a.vertices.size(), 6u);
    ASSERT_EQ(a.backNormals.size(), 18u);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            const size_t v = size_t(i * 3 + j);
            ExpectSameVertex(a.vertices[v], NodeAt(i, j), "row-major nodes");
            EXPECT_EQ(a.backNormals[v * 3 + 0], -NodeAt(i, j).nx);
            EXPECT_EQ(a.backNormals[v * 3 + 1], -NodeAt(i, j).ny);
            EXPECT_EQ(a.backNormals[v * 3 + 2], -NodeAt(i, j).nz);
            EXPECT_EQ(a.originRow[v], i);
            EXPECT_EQ(a.originCol[v], j);
        }
    // (i+1, j+1), (i+1, j), (i, j), (i, j+1); the back from the same first corner the other way.
    EXPECT_EQ(a.front, (Indices{4, 3, 0, 1, 5, 4, 1, 2}));
    EXPECT_EQ(a.back, (Indices{4, 1, 0, 3, 5, 2, 1, 4}));
    EXPECT_EQ(a.lines, (Indices{0, 1, 1, 2, 3, 4, 4, 5, 0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(a.FaceCount(), 2u);
    SurfaceVertex* one[1] = {row0};
    EXPECT_TRUE(GridSurfaceArrays(one, 1, 3).Empty()) << "a single row has no faces";
}

TEST(SurfaceArrays, AGridFinerThanTheLimitIsDrawnThroughEverySthLineAndItsLast)
{
    struct Case {
        int32_t count, maxCells;
        std::vector<int32_t> lines;
    } const cases[] = {
        {5, 4, {0, 1, 2, 3, 4}}, // 4 cells: all of them
        {6, 4, {0, 2, 4, 5}},    // 5 cells: stride 2, the last added
        {11, 4, {0, 3, 6, 9, 10}},
        {9, 4, {0, 2, 4, 6, 8}}, // the last falls on the stride
        {1, 4, {0}},
        {0, 4, {}},
        {3, 0, {0, 2}}, // a limit below 1 counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrawnGridLines(c.count, c.maxCells), c.lines) << c.count << " lines, at most " << c.maxCells;
    const std::vector<int32_t> big = DrawnGridLines(2001, 600);
    ASSERT_EQ(big.size(), 501u);
    EXPECT_EQ(big[1], 4);
    EXPECT_EQ(big.back(), 2000);

    // The faces join the kept lines: a 6 × 3 grid under a limit of 2 keeps rows 0, 3, 5.
    std::vector<std::vector<SurfaceVertex>> nodes(6);
    std::vector<SurfaceVertex*> rows;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 3; ++j)
            nodes[size_t(i)].push_back(NodeAt(i, j));
        rows.push_back(nodes[size_t(i)].data());
    }
    const SurfaceArrays a = GridSurfaceArrays(rows.data(), 6, 3, 2);
    ASSERT_EQ(a.vertices.size(), 9u);
    ExpectSameVertex(a.vertices[3], NodeAt(3, 0), "the second kept row");
    ExpectSameVertex(a.vertices[8], NodeAt(5, 2), "the last node");
    EXPECT_EQ(a.originRow[3], 3);
    EXPECT_EQ(a.FaceCount(), 4u);
}

struct Node {
    float x, y, z, nx, ny, nz;
};
struct Triangle {
    Node corner[3];
};
struct Quad {
    int32_t a, b, c, d;
};

TEST(SurfaceArrays, TrianglesKeepTheirCornersAndMeshesTheirQuadsWithOutlines)
{
    const Triangle triangles[2] = {{{{0, 0, 1, 0, 0, 1}, {1, 0, 2, 0, 1, 0}, {0, 1, 3, 1, 0, 0}}},
                                   {{{5, 5, 4, 0, 0, -1}, {6, 5, 5, 0, -1, 0}, {5, 6, 6, -1, 0, 0}}}};
    const SurfaceArrays t = TriangleSurfaceArrays(triangles, 2);
    EXPECT_EQ(t.corners, 3);
    ASSERT_EQ(t.vertices.size(), 6u);
    EXPECT_EQ(t.vertices[4].x, 6.0f);
    EXPECT_EQ(t.vertices[4].ny, -1.0f);
    EXPECT_EQ(t.backNormals[4 * 3 + 1], 1.0f);
    EXPECT_EQ(t.front, (Indices{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(t.back, (Indices{0, 2, 1, 3, 5, 4}));
    EXPECT_TRUE(t.lines.empty());
    EXPECT_EQ(t.originRow[4], 1);
    EXPECT_EQ(t.originCol[4], 1);

    const Node vertices[5] = {{0, 0, 1, 0, 0, 1}, {1, 0, 2, 0, 0, 1}, {1, 1, 3, 0, 0, 1}, {0, 1, 4, 0, 0, 1},
                              {2, 0, 5, 0, 0, 1}};
    Quad row[2] = {{0, 1, 2, 3}, {1, 4, 2, 0}};
    Quad* quads[1] = {row};
    const SurfaceArrays m = MeshSurfaceArrays(vertices, 5, quads, 1, 2);
    EXPECT_EQ(m.corners, 4);
    EXPECT_EQ(m.vertices.size(), 5u);
    EXPECT_EQ(m.vertices[4].z, 5.0f);
    EXPECT_EQ(m.front, (Indices{0, 1, 2, 3, 1, 4, 2, 0}));
    EXPECT_EQ(m.back, (Indices{0, 3, 2, 1, 1, 0, 2, 4}));
    EXPECT_EQ(m.lines, (Indices{0, 1, 1, 2, 2, 3, 3, 0, 1, 4, 4, 2, 2, 0, 0, 1}));
    EXPECT_EQ(m.originRow[3], 3);
    EXPECT_EQ(m.originCol[3], 0);
}

TEST(SurfaceArrays, ABandKeepsTheFacesThatCanReachIt)
{
    // Triangles whose corners lie at the given heights.
    auto at = [](float z0, float z1, float z2) {
        return Triangle{{{0, 0, z0, 0, 0, 1}, {1, 0, z1, 0, 0, 1}, {0, 1, z2, 0, 0, 1}}};
    };
    const Triangle triangles[6] = {
        at(1.0f, 1.5f, 1.9f),  // all below 2
        at(1.0f, 2.0f, 1.9f),  // touches the bottom
        at(5.1f, 6.0f, 7.0f),  // all above 5
        at(5.0f, 6.0f, 7.0f),  // touches the top
        at(1.0f, 3.0f, 9.0f),  // spans it
        at(1.9999f, 1.0f, 0.0f) // just short of it
    };
    const SurfaceArrays a = TriangleSurfaceArrays(triangles, 6);
    const SurfaceBand b = SurfaceBandOf(a, 2.0f, 5.0f);
    EXPECT_EQ(b.from, 2.0f);
    EXPECT_EQ(b.to, 5.0f);
    EXPECT_EQ(b.front, (Indices{3, 4, 5, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(b.back, (Indices{3, 5, 4, 9, 11, 10, 12, 14, 13}));
}

TEST(SurfaceArrays, VertexColoursReadEachVertexAtItsOrigin)
{
    SurfaceVertex row0[2] = {NodeAt(0, 0), NodeAt(0, 1)};
    SurfaceVertex row1[2] = {NodeAt(1, 0), NodeAt(1, 1)};
    SurfaceVertex* rows[2] = {row0, row1};
    const SurfaceArrays a = GridSurfaceArrays(rows, 2, 2);
    const std::vector<float> c = VertexColours(
        a, [](int32_t i, int32_t j) { return float(10 * i + j); },
        [](float v, float* out) { out[0] = v, out[1] = -v, out[2] = 0.5f; });
    EXPECT_EQ(c, (std::vector<float>{0, -0.0f, 0.5f, 1, -1, 0.5f, 10, -10, 0.5f, 11, -11, 0.5f}));
}

} // namespace
