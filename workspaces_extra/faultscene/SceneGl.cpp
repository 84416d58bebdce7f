/*
 * Holds the shared drawing helpers and the arithmetic that leads from a window position back to
 * the world. UnProject undoes the view step by step, using ViewAspectOf for the window's
 * proportions; two of its results at different depths span a viewing ray, which
 * IntersectRayWithPlane can cut with a plane. The helpers keep no state of their own, but the
 * drawing ones leave their last colour and normal set in GL.
 */
#include "workspaces_extra/faultscene/SceneGl.h"

#include <algorithm>
#include <cmath>

namespace FaultScenes {

OpenGlCalls& RealGl() noexcept
{
    static OpenGlCalls calls;
    return calls;
}

namespace {

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

} // namespace

// Alpha serves only as a switch and never reaches GL: a side whose alpha is not exactly 1 is left
// out, not blended.
void DrawTwoSidedTriangle(SceneGl& gl, const Vec3& p0, const Vec3& p1, const Vec3& p2, Rgba front, Rgba back)
{
    Vec3 n = Cross(Sub(p1, p0), Sub(p2, p0));
    const double len = std::sqrt(Dot(n, n));
    // A triangle without area keeps a zero normal instead of dividing by zero.
    if (len > 0)
        n = {n.x / len, n.y / len, n.z / len};
    gl.Begin(GL_TRIANGLES);
    if (front.a == 1.0f) {
        gl.Color(front.r, front.g, front.b);
        gl.Normal(float(n.x), float(n.y), float(n.z));
        gl.Vertex(float(p0.x), float(p0.y), float(p0.z));
        gl.Vertex(float(p1.x), float(p1.y), float(p1.z));
        gl.Vertex(float(p2.x), float(p2.y), float(p2.z));
    }
    if (back.a == 1.0f) {
        gl.Color(back.r, back.g, back.b);
        gl.Normal(float(-n.x), float(-n.y), float(-n.z));
        gl.Vertex(float(p0.x), float(p0.y), float(p0.z));
        gl.Vertex(float(p2.x), float(p2.y), float(p2.z));
        gl.Vertex(float(p1.x), float(p1.y), float(p1.z));
    }
    gl.End();
}

void DrawColouredSegment(SceneGl& gl, const Vec3& a, const Vec3& b, float r, float g, float b2)
{
    gl.Begin(GL_LINES);
    gl.Color(r, g, b2);
    gl.Vertex(float(a.x), float(a.y), float(a.z));
    gl.Vertex(float(b.x), float(b.y), float(b.z));
    gl.End();
}

bool IntersectRayWithPlane(Vec3& out, const Vec3 plane[3], const Vec3& s0, const Vec3& s1)
{
    const Vec3 n = Cross(Sub(plane[1], plane[0]), Sub(plane[2], plane[0]));
    const Vec3 d = Sub(s1, s0);
    const double den = Dot(n, d);
    if (den == 0.0 || !std::isfinite(den))
        return false;
    // The length of n cancels out, so it needs no normalising. t is not limited to 0 to 1: for the
    // plane z = 0, s0 at z = 4 and s1 at z = 2 give t = 2, a hit beyond s1.
    const double t = Dot(n, Sub(plane[0], s0)) / den;
    // A tiny divisor can still overflow t; out is written only after this test.
    if (!std::isfinite(t))
        return false;
    out = {s0.x + d.x * t, s0.y + d.y * t, s0.z + d.z * t};
    return true;
}

ViewAspect ViewAspectOf(int width, int height) noexcept
{
    ViewAspect a;
    // Empty windows keep the scale 1, 1, which also avoids a division by zero. Otherwise 800 x 600
    // gives sx = 0.75.
    if (width <= 0 || height <= 0 || width == height)
        return a;
    if (width > height)
        a.sx = float(height) / float(width);
    else
        a.sy = float(width) / float(height);
    return a;
}

Vec3 UnProject(const SceneView& v, double x, double y, double depth)
{
    // Normalised device coordinates, back through the aspect scale.
    const double w = v.width > 0 ? v.width : 1, h = v.height > 0 ? v.height : 1;
    const ViewAspect aspect = ViewAspectOf(v.width, v.height);
    // y is flipped because window rows count downwards while the view's y points up. At the right
    // edge of an 800 x 600 window nx is 1 / 0.75, about 1.33.
    const double nx = (2.0 * x / w - 1.0) / aspect.sx, ny = (2.0 * (h - y) / h - 1.0) / aspect.sy;
    const double nz = 2.0 * depth - 1.0;
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    // Undo the tilt: the model view turned by -tilt about x.
    const double a = double(v.tilt) * kRad, b = double(v.turn) * kRad;
    // The tilt was applied last, so it is undone first; swapping the two rotations gives another
    // point.
    const double y1 = ny * std::cos(a) - nz * std::sin(a);
    const double z1 = ny * std::sin(a) + nz * std::cos(a);
    // Undo the turn about z.
    const double x2 = nx * std::cos(b) + y1 * std::sin(b);
    const double y2 = -nx * std::sin(b) + y1 * std::cos(b);
    const double dx = double(v.xmax) - v.xmin, dy = double(v.ymax) - v.ymin, dz = double(v.zmax) - v.zmin;
    // One scale for x and y keeps the plan's proportions; z has its own. The window centre at
    // depth 0.5 gives the box centre at any angle.
    const double plan = std::max(dx, dy);
    return {x2 * plan + v.xmin + dx / 2, y2 * plan + v.ymin + dy / 2, z1 * dz + v.zmin + dz / 2};
}

} // namespace FaultScenes
