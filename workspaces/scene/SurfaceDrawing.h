// The drawing that every relief scene shares: document colours as OpenGL
// floats, the two-sided faces of a surface (front with the vertex normals,
// back reversed with negated normals), the test whether a face can reach a
// fill-level band, and the faces of a vertex grid.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "workspaces/views/SurfaceGrid.h"

using COLORREF = uint32_t; // 0x00BBGGRR

// Each 8-bit channel times 0.003921569.
void ColourOf(COLORREF c, float (&out)[3]) noexcept;

template <class Node>
void SurfaceVertexOf(const Node& v, float sign) noexcept
{
    glNormal3f(sign * v.nx, sign * v.ny, sign * v.nz);
    glVertex3f(v.x, v.y, v.z);
}

// A face whose nodes all lie below `from` or all above `to` cannot reach
// the band.
template <class Node>
bool FaceReaches(const Node* const* nodes, int n, float from, float to) noexcept
{
    bool below = true, above = true;
    for (int i = 0; i < n; ++i) {
        below = below && nodes[i]->z < from;
        above = above && nodes[i]->z > to;
    }
    return !below && !above;
}

// The front in `front`, then the same nodes backwards with negated normals
// in `back`.
template <class Node>
void DrawTwoSided(GLenum mode, const Node* const* nodes, int n, const float (&front)[3], const float (&back)[3])
{
    glBegin(mode);
    glColor3f(front[0], front[1], front[2]);
    for (int i = 0; i < n; ++i)
        SurfaceVertexOf(*nodes[i], 1.0f);
    glColor3f(back[0], back[1], back[2]);
    SurfaceVertexOf(*nodes[0], -1.0f);
    for (int i = n - 1; i > 0; --i)
        SurfaceVertexOf(*nodes[i], -1.0f);
    glEnd();
}

// Clip planes 0 and 1 keep what lies between `from` and `to` along z, the
// fill-level band being drawn; EndBandClip switches both off again.
void ClipToBand(float from, float to) noexcept;
void EndBandClip() noexcept;

// The quads of a grid; with `band` only those that reach [from, to]. A grid
// of fewer than 2 rows or columns has none.
void DrawGridFaces(const VertexGrid& grid, const float (&front)[3], const float (&back)[3], bool band, float from,
                   float to);
