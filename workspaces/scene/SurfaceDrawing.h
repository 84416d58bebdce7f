// The drawing that every relief scene shares: document colours as OpenGL
// floats, the two-sided faces of a surface (front with the vertex normals,
// back reversed with negated normals), the test whether a face can reach a
// fill-level band, the faces of a vertex grid, and the fill levels over
// surfaces.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "workspaces/core/Field2DModel.h"
#include "workspaces/scene/SurfaceArrays.h"
#include "workspaces/views/SurfaceGrid.h"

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

// Fill levels that are `count` equal bands end to end from lo to hi: level i
// is [lo + i·(hi − lo)/count, lo + (i + 1)·(hi − lo)/count].
struct EvenBands {
    float lo = 0, hi = 0;
    int32_t count = 0;
};

// How far a bound may lie from its place among even bands, in units of
// FLT_EPSILON·max(|lo|, |hi|): a few units in the last place of the largest
// bound, the float rounding of bounds computed as FillLevels::Make does.
constexpr double kEvenBoundEpsilons = 16;

// True, with the bands in `out`, when every bound of the levels lies within
// kEvenBoundEpsilons of its place among count equal bands between the first
// level's bottom and the last one's top, and those bands are wider than
// 16 times that tolerance. False for no levels and for any bound not finite.
bool EvenBandsOf(const FillLevel* levels, int32_t count, EvenBands& out) noexcept;

// The texture of even bands: one texel per band with transparent ones
// around, `width` the smallest power of two of at least count + 2 texels.
// Texel 0 and texels count + 1 on are transparent black, texel i + 1 has
// level i's colour, opaque (RGBA, 8 bits a channel).
int32_t BandTextureWidth(int32_t count) noexcept;
std::vector<uint8_t> BandTexels(const FillLevel* levels, int32_t count, int32_t width);

// The texture coordinate s = plane[2]·z + plane[3] (plane[0] = plane[1] =
// 0, an object plane for glTexGen) that makes s·width = 1 + count·(z − lo)/(hi − lo):
// the bound between levels i − 1 and i falls on the edge between texels i
// and i + 1, lo on that between texels 0 and 1, hi on that after texel count.
void BandTexturePlane(const EvenBands& bands, int32_t width, double (&plane)[4]) noexcept;

// Faces of one surface to draw a band over: front and back index lists of
// `arrays`, as DrawSurfaceFaces takes them.
struct BandFaces {
    const SurfaceArrays* arrays = nullptr;
    const std::vector<uint32_t>* front = nullptr;
    const std::vector<uint32_t>* back = nullptr;
};
// Appends the faces of every surface that can reach [from, to].
using BandFaceSource = std::function<void(float from, float to, std::vector<BandFaces>& out)>;

// The fill levels over surfaces, front faces in the level's colour, back
// faces in `back`, both lit. Even bands go in one pass of the faces that
// reach [lo, hi] with the band texture along z (its bounds where the clip
// planes would put them); any other list, or one whose texture the context
// cannot hold, as one pass per level under ClipToBand.
void DrawFillLevels(const FillLevel* levels, int32_t count, const float (&back)[3], const BandFaceSource& faces);
