#include "workspaces/scene/SurfaceDrawing.h"

namespace {

constexpr float kChannel = 0.003921569f;

} // namespace

void ColourOf(COLORREF c, float (&out)[3]) noexcept
{
    out[0] = static_cast<float>(c & 0xFF) * kChannel;
    out[1] = static_cast<float>((c >> 8) & 0xFF) * kChannel;
    out[2] = static_cast<float>((c >> 16) & 0xFF) * kChannel;
}

void ClipToBand(float from, float to) noexcept
{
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
