/*
 * Colours a surface by height, in one of two ways. DrawFillLevels asks EvenBandsOf whether the
 * levels are equal bands; if so, it draws the faces once, the front and back sides in separate
 * passes, with a one-dimensional texture picked by z. Otherwise DrawByClipPlanes goes over the
 * surface level by level between two clip planes. Both get their index lists from the caller's
 * BandFaceSource and draw through DrawSurfaceFaces, in a context whose modelview matrix and
 * lighting are already set up.
 */
#include "workspaces/scene/SurfaceDrawing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr float kChannel = 0.003921569f;

// The front faces' material: lit as DrawCoordinateCube sets the light up
// (ambient 0.2 + 0.5, diffuse up to 1), it stays within [0, 0.85], so no
// channel is clamped before the texture doubles it.
constexpr float kHalfWhite[3] = {0.5f, 0.5f, 0.5f};

void DrawByClipPlanes(const FillLevel* levels, int32_t count, const float (&back)[3], const BandFaceSource& faces)
{
    std::vector<BandFaces> sets;
    for (int32_t i = 0; i < count; ++i) {
        const FillLevel& level = levels[i];
        ClipToBand(level.from, level.to);
        float colour[3];
        ColourOf(level.colour, colour);
        // The source appends, so without this a level would draw the faces of the levels before it
        // again.
        sets.clear();
        faces(level.from, level.to, sets);
        for (const BandFaces& f : sets)
            DrawSurfaceFaces(*f.arrays, *f.front, *f.back, colour, back);
    }
    EndBandClip();
}

// The front in texel colour x lit colour x 2, which is the level's colour
// lit as the clip-plane drawing lights it; the back in its own lit colour;
// both keep the texel's alpha for the alpha test.
void TextureSide(bool front) noexcept
{
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, front ? GL_MODULATE : GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, front ? GL_TEXTURE : GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    // The half-white material halves the lit colour and this scale undoes it: a light sum of 1.2
    // arrives as 0.6 and leaves as 1.2 times the texel. The back has its own full colour and needs
    // no doubling.
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, front ? 2.0f : 1.0f);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
}

} // namespace

void ColourOf(COLORREF c, float (&out)[3]) noexcept
{
    out[0] = static_cast<float>(c & 0xFF) * kChannel;
    out[1] = static_cast<float>((c >> 8) & 0xFF) * kChannel;
    out[2] = static_cast<float>((c >> 16) & 0xFF) * kChannel;
}

void ClipToBand(float from, float to) noexcept
{
    // A point is kept where z - from >= 0 and to - z >= 0. OpenGL transforms the planes by the
    // modelview matrix current at this call, so that matrix must already be the one the surface is
    // drawn with.
    const double lower[4] = {0, 0, 1, -static_cast<double>(from)};
    const double upper[4] = {0, 0, -1, static_cast<double>(to)};
    glClipPlane(GL_CLIP_PLANE0, lower);
    glClipPlane(GL_CLIP_PLANE1, upper);
    glEnable(GL_CLIP_PLANE0);
    glEnable(GL_CLIP_PLANE1);
}

void EndBandClip() noexcept
{
    glDisable(GL_CLIP_PLANE0);
    glDisable(GL_CLIP_PLANE1);
}

void DrawGridFaces(const VertexGrid& g, const float (&front)[3], const float (&back)[3], bool band, float from,
                   float to)
{
    for (int32_t i = 0; i + 1 < g.rowCount; ++i)
        for (int32_t j = 0; j + 1 < g.colCount; ++j) {
            const SurfaceVertex* q[4] = {&g.rows[i + 1][j + 1], &g.rows[i + 1][j], &g.rows[i][j], &g.rows[i][j + 1]};
            if (!band || FaceReaches(q, 4, from, to))
                DrawTwoSided(GL_QUADS, q, 4, front, back);
        }
}

bool EvenBandsOf(const FillLevel* levels, int32_t count, EvenBands& out) noexcept
{
    if (!levels || count < 1)
        return false;
    const double lo = levels[0].from, hi = levels[count - 1].to;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
        return false;
    const double step = (hi - lo) / count;
    const double tolerance = kEvenBoundEpsilons * FLT_EPSILON * std::max(std::fabs(lo), std::fabs(hi));
    // Rejects bands too narrow to tell from rounding: ten bands between 1e6 and 1e6 + 1 are 0.1
    // wide, while the tolerance there is about 1.9. The negated form also fails on NaN.
    if (!(16 * tolerance < step))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        // The last top is compared with hi itself, so rounding in lo + step * count cannot matter.
        const double from = lo + step * i, to = i + 1 == count ? hi : lo + step * (i + 1);
        // Written so that a NaN bound fails.
        if (!(std::fabs(levels[i].from - from) <= tolerance) || !(std::fabs(levels[i].to - to) <= tolerance))
            return false;
    }
    // Written only on success; DrawFillLevels relies on count staying 0 otherwise.
    out.lo = levels[0].from;
    out.hi = levels[count - 1].to;
    out.count = count;
    return true;
}

int32_t BandTextureWidth(int32_t count) noexcept
{
    int32_t width = 1;
    // Ten levels need 12 texels and get 16. The second condition stops the doubling at 2^30,
    // before int32_t would overflow.
    while (width < count + 2 && width < (int32_t(1) << 30))
        width *= 2;
    return width;
}

std::vector<uint8_t> BandTexels(const FillLevel* levels, int32_t count, int32_t width)
{
    std::vector<uint8_t> texels(static_cast<size_t>(std::max(width, 0)) * 4, 0);
    // The second condition keeps the writes inside the vector when width is too small for the
    // count.
    for (int32_t i = 0; i < count && i + 1 < width; ++i) {
        uint8_t* t = &texels[static_cast<size_t>(i + 1) * 4];
        t[0] = static_cast<uint8_t>(levels[i].colour & 0xFF);
        t[1] = static_cast<uint8_t>((levels[i].colour >> 8) & 0xFF);
        t[2] = static_cast<uint8_t>((levels[i].colour >> 16) & 0xFF);
        t[3] = 0xFF;
    }
    return texels;
}

void BandTexturePlane(const EvenBands& bands, int32_t width, double (&plane)[4]) noexcept
{
    const double lo = bands.lo, perTexel = (static_cast<double>(bands.hi) - lo) / bands.count;
    plane[0] = 0;
    plane[1] = 0;
    // Ten bands from 0 to 100 at width 16 give perTexel 10, plane[2] 0.00625 and plane[3] 0.0625.
    // At z = 30, s is 0.25, and 0.25 * 16 = 4 is the edge between the texels of levels 2 and 3.
    plane[2] = 1.0 / (perTexel * width);
    plane[3] = (1.0 - lo / perTexel) / width;
}

void DrawFillLevels(const FillLevel* levels, int32_t count, const float (&back)[3], const BandFaceSource& faces)
{
    if (!levels || count < 1)
        return;
    EvenBands bands;
    GLint largest = 0;
    if (EvenBandsOf(levels, count, bands))
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    const int32_t width = BandTextureWidth(count);
    // The size limit is queried only for even bands, and a texture wider than it could not be
    // created.
    if (bands.count == 0 || width > largest) {
        DrawByClipPlanes(levels, count, back, faces);
        return;
    }
    std::vector<BandFaces> sets;
    faces(bands.lo, bands.hi, sets);
    if (sets.empty())
        return;
    const std::vector<uint8_t> texels = BandTexels(levels, count, width);
    double plane[4];
    BandTexturePlane(bands, width, plane);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_1D, texture);
    // Nearest filtering keeps the edges between levels sharp. The default minifying filter expects
    // mipmaps, and without them the texture would be incomplete and not applied.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Heights outside the bands read the first or last texel, both transparent because the width
    // leaves room for one at either end. The alpha test then drops those fragments, which does the
    // work of the clip planes.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA8, width, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
    glTexGendv(GL_S, GL_OBJECT_PLANE, plane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_1D);
    glAlphaFunc(GL_GREATER, 0.5f);
    glEnable(GL_ALPHA_TEST);
    static const std::vector<uint32_t> none;
    TextureSide(true);
    for (const BandFaces& f : sets)
        DrawSurfaceFaces(*f.arrays, *f.front, none, kHalfWhite, back);
    TextureSide(false);
    for (const BandFaces& f : sets)
        DrawSurfaceFaces(*f.arrays, none, *f.back, kHalfWhite, back);
    // Puts the environment mode, scale and alpha function back to OpenGL's initial values, so that
    // later texturing does not inherit the combiner.
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_GEN_S);
    glBindTexture(GL_TEXTURE_1D, 0);
    glDeleteTextures(1, &texture);
}
