// The faces of a computed surface as vertex arrays: built once per result
// (on whatever thread takes the result over: nothing here touches OpenGL)
// and drawn with glDrawElements on every paint, instead of walking the
// result node by node each frame. The faces come in the order and with the
// corners the immediate-mode drawing used: each front face as given, each
// back face with its first corner, then the others backwards, and negated
// normals.
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "workspaces/views/SurfaceGrid.h"

// Grids finer than this many cells along a side are drawn through every
// s-th row and column (the last always kept), s the smallest stride that
// brings them under it: a view is a few hundred pixels across, so finer
// cells only cost time without showing anything more.
constexpr int32_t kMaxDrawnCellsPerSide = 400;

struct SurfaceArrays {
    // 4: quads, 3: triangles; 0 for nothing to draw.
    int32_t corners = 0;
    std::vector<SurfaceVertex> vertices;
    std::vector<float> backNormals; // three per vertex: the normal negated
    std::vector<uint32_t> front;    // `corners` vertex indices per face
    std::vector<uint32_t> back;     // the same faces turned round
    std::vector<uint32_t> lines;    // the wireframe: index pairs
    // Where the attribute value of each vertex lies for
    // AttributeResult::Value(v, row, col): grid node (row, col), triangle
    // row's corner col, or mesh vertex row (col 0).
    std::vector<int32_t> originRow, originCol;

    size_t FaceCount() const noexcept { return corners > 0 ? front.size() / static_cast<size_t>(corners) : 0; }
    bool Empty() const noexcept { return front.empty(); }
};

// The rows (or columns) of `count` grid lines a drawing keeps with at most
// `maxCells` cells between them: all of them when they fit, else every
// s-th from 0 with the last added. Empty for count < 1; maxCells < 1 is 1.
std::vector<int32_t> DrawnGridLines(int32_t count, int32_t maxCells);

namespace SurfaceArraysDetail {

template <class Node>
void AppendVertex(SurfaceArrays& a, const Node& v, int32_t row, int32_t col)
{
    a.vertices.push_back(SurfaceVertex{v.x, v.y, v.z, v.nx, v.ny, v.nz});
    a.backNormals.insert(a.backNormals.end(), {-v.nx, -v.ny, -v.nz});
    a.originRow.push_back(row);
    a.originCol.push_back(col);
}

// Front face as given; back face: the first corner, then the others backwards.
inline void AppendFace(SurfaceArrays& a, const uint32_t* k, int n)
{
    a.front.insert(a.front.end(), k, k + n);
    a.back.push_back(k[0]);
    for (int i = n - 1; i > 0; --i)
        a.back.push_back(k[i]);
}

} // namespace SurfaceArraysDetail

// A grid of rowCount rows of colCount nodes (rows[i][j]); its quads are
// (i+1, j+1), (i+1, j), (i, j), (i, j+1) over the drawn lines, its
// wireframe the segments along every drawn row, then along every drawn
// column. Fewer than 2 rows or columns give no faces.
template <class Node>
SurfaceArrays GridSurfaceArrays(Node* const* rows, int32_t rowCount, int32_t colCount,
                                int32_t maxCells = kMaxDrawnCellsPerSide)
{
    using namespace SurfaceArraysDetail;
    SurfaceArrays a;
    if (!rows || rowCount < 2 || colCount < 2)
        return a;
    const std::vector<int32_t> is = DrawnGridLines(rowCount, maxCells), js = DrawnGridLines(colCount, maxCells);
    const size_t ni = is.size(), nj = js.size();
    a.corners = 4;
    a.vertices.reserve(ni * nj);
    a.backNormals.reserve(ni * nj * 3);
    a.originRow.reserve(ni * nj);
    a.originCol.reserve(ni * nj);
    for (int32_t i : is)
        for (int32_t j : js)
            AppendVertex(a, rows[i][j], i, j);
    auto at = [nj](size_t i, size_t j) { return static_cast<uint32_t>(i * nj + j); };
    a.front.reserve((ni - 1) * (nj - 1) * 4);
    a.back.reserve((ni - 1) * (nj - 1) * 4);
    for (size_t i = 0; i + 1 < ni; ++i)
        for (size_t j = 0; j + 1 < nj; ++j) {
            const uint32_t q[4] = {at(i + 1, j + 1), at(i + 1, j), at(i, j), at(i, j + 1)};
            AppendFace(a, q, 4);
        }
    a.lines.reserve((ni * (nj - 1) + (ni - 1) * nj) * 2);
    for (size_t i = 0; i < ni; ++i)
        for (size_t j = 1; j < nj; ++j)
            a.lines.insert(a.lines.end(), {at(i, j - 1), at(i, j)});
    for (size_t i = 0; i + 1 < ni; ++i)
        for (size_t j = 0; j < nj; ++j)
            a.lines.insert(a.lines.end(), {at(i, j), at(i + 1, j)});
    return a;
}

// Separate triangles, corner(triangle, k) giving corner k of 0..2; no wireframe.
template <class Triangle, class Corner>
SurfaceArrays TriangleSurfaceArrays(const Triangle* triangles, int32_t count, Corner&& corner)
{
    using namespace SurfaceArraysDetail;
    SurfaceArrays a;
    if (!triangles || count < 1)
        return a;
    a.corners = 3;
    const size_t n = static_cast<size_t>(count);
    a.vertices.reserve(n * 3);
    a.backNormals.reserve(n * 9);
    a.originRow.reserve(n * 3);
    a.originCol.reserve(n * 3);
    for (int32_t t = 0; t < count; ++t) {
        for (int32_t k = 0; k < 3; ++k)
            AppendVertex(a, corner(triangles[t], k), t, k);
        const uint32_t base = static_cast<uint32_t>(t) * 3;
        const uint32_t q[3] = {base, base + 1, base + 2};
        AppendFace(a, q, 3);
    }
    return a;
}

// The same for triangles that hold their corners as corner[0..2].
template <class Triangle>
SurfaceArrays TriangleSurfaceArrays(const Triangle* triangles, int32_t count)
{
    return TriangleSurfaceArrays(triangles, count, [](const Triangle& t, int32_t k) -> const auto& { return t.corner[k]; });
}

// Appends the quad p0 p1 p2 p3 as two flat triangles split along its
// shorter diagonal: p1 p2 p3 and p3 p0 p1 when p1-p3 is no longer than
// p0-p2, else p0 p1 p2 and p2 p3 p0. Each triangle has corners of its own
// carrying its face normal (b - a) x (c - a), not normalised; quad corner k
// has the origin (row[k], col[k]). The arrays become triangles (corners 3).
void AppendSplitQuad(SurfaceArrays& a, const float (&p)[4][3], const int32_t (&row)[4], const int32_t (&col)[4]);

// The quads (members a, b, c, d: indices into the vertices, which the caller
// has checked) of a mesh, row by row; the wireframe is the outline of every quad.
template <class Node, class Quad>
SurfaceArrays MeshSurfaceArrays(const Node* vertices, int32_t vertexCount, Quad* const* quads, int32_t rowCount,
                                int32_t colCount)
{
    using namespace SurfaceArraysDetail;
    SurfaceArrays a;
    if (!vertices || vertexCount < 1 || !quads || rowCount < 1 || colCount < 1)
        return a;
    a.corners = 4;
    for (int32_t v = 0; v < vertexCount; ++v)
        AppendVertex(a, vertices[v], v, 0);
    const size_t faces = static_cast<size_t>(rowCount) * static_cast<size_t>(colCount);
    a.front.reserve(faces * 4);
    a.back.reserve(faces * 4);
    a.lines.reserve(faces * 8);
    for (int32_t i = 0; i < rowCount; ++i)
        for (int32_t j = 0; j < colCount; ++j) {
            const Quad& k = quads[i][j];
            const uint32_t q[4] = {static_cast<uint32_t>(k.a), static_cast<uint32_t>(k.b), static_cast<uint32_t>(k.c),
                                   static_cast<uint32_t>(k.d)};
            AppendFace(a, q, 4);
            a.lines.insert(a.lines.end(), {q[0], q[1], q[1], q[2], q[2], q[3], q[3], q[0]});
        }
    return a;
}

// The faces of `a` that can reach the band [from, to] (not all corners below
// from, nor all above to), front and back indices as in `a`.
struct SurfaceBand {
    float from = 0, to = 0;
    std::vector<uint32_t> front, back;
};
SurfaceBand SurfaceBandOf(const SurfaceArrays& a, float from, float to);

// Every vertex's colour (three floats) from its value as `colour` makes it;
// value(row, col) is read at each vertex's origin.
template <class Value, class Colour>
std::vector<float> VertexColours(const SurfaceArrays& a, Value&& value, Colour&& colour)
{
    std::vector<float> out(a.vertices.size() * 3);
    for (size_t v = 0; v < a.vertices.size(); ++v)
        colour(value(a.originRow[v], a.originCol[v]), &out[v * 3]);
    return out;
}

// The drawing, in the current context. Faces: the front faces in one colour
// with the vertex normals, then the back faces in the other with the
// negated ones; with `colours` (three per vertex) the front takes those.
void DrawSurfaceFaces(const SurfaceArrays& a, const std::vector<uint32_t>& front, const std::vector<uint32_t>& back,
                      const float (&frontColour)[3], const float (&backColour)[3],
                      const std::vector<float>* colours = nullptr);
inline void DrawSurfaceFaces(const SurfaceArrays& a, const float (&frontColour)[3], const float (&backColour)[3],
                             const std::vector<float>* colours = nullptr)
{
    DrawSurfaceFaces(a, a.front, a.back, frontColour, backColour, colours);
}
// The wireframe in one colour, every vertex with the view normal.
void DrawSurfaceLines(const SurfaceArrays& a, const float (&colour)[3], const float (&normal)[3]);
