/*
 * Prepares drawn grid lines, split quads and height bands as index lists, then hands such lists to
 * OpenGL as client-side arrays. The first three functions touch only memory; the two drawing
 * functions need a current context and send their indices through DrawIndexed. Front and back
 * lists run in parallel, so one offset names the same face in both, and the band filter and the
 * drawing both step through them by the corner count.
 */
#include "workspaces/scene/SurfaceArrays.h"

#include <algorithm>
#include <climits>

namespace {

// glDrawElements counts in GLsizei; long lists go in whole faces below that.
constexpr size_t kMaxIndicesPerCall = size_t(1) << 30;

void DrawIndexed(GLenum mode, const std::vector<uint32_t>& indices, size_t unit)
{
    // Rounding down to a multiple of unit keeps a face from being split between two calls. For
    // triangles 2^30 leaves a remainder of 1, so a call takes at most 1073741823 indices.
    const size_t chunk = kMaxIndicesPerCall - kMaxIndicesPerCall % unit;
    for (size_t first = 0; first < indices.size(); first += chunk) {
        const size_t n = std::min(chunk, indices.size() - first);
        glDrawElements(mode, static_cast<GLsizei>(n), GL_UNSIGNED_INT, indices.data() + first);
    }
}

} // namespace

std::vector<int32_t> DrawnGridLines(int32_t count, int32_t maxCells)
{
    std::vector<int32_t> lines;
    if (count < 1)
        return lines;
    maxCells = std::max(maxCells, 1);
    const int32_t cells = count - 1;
    // The division rounds up, so the limit holds: 1001 lines have 1000 cells, and with at most 400
    // the stride is 1399 / 400 = 3. That keeps 0, 3, ... 999, and the last line, 1000, is added
    // below.
    const int32_t stride = cells <= maxCells ? 1 : (cells + maxCells - 1) / maxCells;
    lines.reserve(static_cast<size_t>(cells / stride) + 2);
    for (int32_t i = 0; i < count; i += stride)
        lines.push_back(i);
    if (lines.back() != count - 1)
        lines.push_back(count - 1);
    return lines;
}

void AppendSplitQuad(SurfaceArrays& a, const float (&p)[4][3], const int32_t (&row)[4], const int32_t (&col)[4])
{
    static const int kSplit13[2][3] = {{1, 2, 3}, {3, 0, 1}};
    static const int kSplit02[2][3] = {{0, 1, 2}, {2, 3, 0}};
    auto squared = [&](int from, int to) {
        float s = 0;
        for (int k = 0; k < 3; ++k)
            s += (p[to][k] - p[from][k]) * (p[to][k] - p[from][k]);
        return s;
    };
    // Equal diagonals, as in a flat square, take the split along 1-3.
    const auto& split = squared(0, 2) >= squared(1, 3) ? kSplit13 : kSplit02;
    a.corners = 3;
    for (const auto& t : split) {
        float u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = p[t[1]][k] - p[t[0]][k];
            v[k] = p[t[2]][k] - p[t[0]][k];
        }
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // Taken before the corners are appended, so it is the index of the first of the three.
        const uint32_t base = static_cast<uint32_t>(a.vertices.size());
        for (int c : t)
            SurfaceArraysDetail::AppendVertex(a, SurfaceVertex{p[c][0], p[c][1], p[c][2], n[0], n[1], n[2]}, row[c],
                                              col[c]);
        const uint32_t face[3] = {base, base + 1, base + 2};
        SurfaceArraysDetail::AppendFace(a, face, 3);
    }
}

SurfaceBand SurfaceBandOf(const SurfaceArrays& a, float from, float to)
{
    SurfaceBand band;
    band.from = from;
    band.to = to;
    const size_t n = static_cast<size_t>(a.corners);
    // With corners 0 the step would be 0 and the loop would not advance, hence the test of n.
    for (size_t f = 0; n > 0 && f + n <= a.front.size(); f += n) {
        bool below = true, above = true;
        for (size_t k = 0; k < n; ++k) {
            const float z = a.vertices[a.front[f + k]].z;
            // Both comparisons are strict, so a face that only touches a bound is kept, as is one
            // whose corners lie on both sides of the band.
            below = below && z < from;
            above = above && z > to;
        }
        if (below || above)
            continue;
        band.front.insert(band.front.end(), a.front.begin() + f, a.front.begin() + f + n);
        band.back.insert(band.back.end(), a.back.begin() + f, a.back.begin() + f + n);
    }
    return band;
}

void DrawSurfaceFaces(const SurfaceArrays& a, const std::vector<uint32_t>& front, const std::vector<uint32_t>& back,
                      const float (&frontColour)[3], const float (&backColour)[3], const std::vector<float>* colours)
{
    if (a.corners == 0 || a.vertices.empty() || (front.empty() && back.empty()))
        return;
    const GLenum mode = a.corners == 4 ? GL_QUADS : GL_TRIANGLES;
    const size_t unit = static_cast<size_t>(a.corners);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(SurfaceVertex), &a.vertices[0].x);
    glNormalPointer(GL_FLOAT, sizeof(SurfaceVertex), &a.vertices[0].nx);
    if (colours && colours->size() == a.vertices.size() * 3) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 0, colours->data());
        DrawIndexed(mode, front, unit);
        glDisableClientState(GL_COLOR_ARRAY);
    } else {
        glColor3f(frontColour[0], frontColour[1], frontColour[2]);
        DrawIndexed(mode, front, unit);
    }
    // Set after the front is drawn, because drawing with a colour array leaves the current colour
    // undefined. The vertex pointer stays as it was; only the normals change to the packed negated
    // ones.
    glColor3f(backColour[0], backColour[1], backColour[2]);
    glNormalPointer(GL_FLOAT, 0, a.backNormals.data());
    DrawIndexed(mode, back, unit);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void DrawSurfaceLines(const SurfaceArrays& a, const float (&colour)[3], const float (&normal)[3])
{
    if (a.lines.empty() || a.vertices.empty())
        return;
    glColor3f(colour[0], colour[1], colour[2]);
    glNormal3f(normal[0], normal[1], normal[2]);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(SurfaceVertex), &a.vertices[0].x);
    DrawIndexed(GL_LINES, a.lines, 2);
    glDisableClientState(GL_VERTEX_ARRAY);
}
