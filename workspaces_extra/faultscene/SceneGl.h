// The OpenGL 1.1 calls the fault scenes make, behind one interface: the
// product draws through OpenGlCalls, a test through a recorder of its own.
// With them the small drawing helpers every fault scene shares, and the
// view arithmetic the tools need to turn a window position into a ray.
#pragma once

#include <GL/gl.h>

namespace FaultScenes {

class SceneGl {
public:
    virtual ~SceneGl() = default;
    virtual void Enable(GLenum cap) = 0;
    virtual void Disable(GLenum cap) = 0;
    virtual void DepthFunc(GLenum f) = 0;
    virtual void DepthRange(double nearValue, double farValue) = 0;
    virtual void ClearDepth(double d) = 0;
    virtual void ClearColor(float r, float g, float b, float a) = 0;
    virtual void Clear(GLbitfield mask) = 0;
    virtual void MatrixMode(GLenum mode) = 0;
    virtual void LoadIdentity() = 0;
    virtual void Rotate(float angle, float x, float y, float z) = 0;
    virtual void Scale(float x, float y, float z) = 0;
    virtual void Translate(float x, float y, float z) = 0;
    virtual void Light(GLenum light, GLenum name, const float* values) = 0;
    virtual void Begin(GLenum mode) = 0;
    virtual void End() = 0;
    virtual void Vertex(float x, float y, float z) = 0;
    virtual void Color(float r, float g, float b) = 0;
    virtual void Normal(float x, float y, float z) = 0;
};

class OpenGlCalls final : public SceneGl {
public:
    void Enable(GLenum cap) override { glEnable(cap); }
    void Disable(GLenum cap) override { glDisable(cap); }
    void DepthFunc(GLenum f) override { glDepthFunc(f); }
    void DepthRange(double n, double f) override { glDepthRange(n, f); }
    void ClearDepth(double d) override { glClearDepth(d); }
    void ClearColor(float r, float g, float b, float a) override { glClearColor(r, g, b, a); }
    void Clear(GLbitfield mask) override { glClear(mask); }
    void MatrixMode(GLenum mode) override { glMatrixMode(mode); }
    void LoadIdentity() override { glLoadIdentity(); }
    void Rotate(float angle, float x, float y, float z) override { glRotatef(angle, x, y, z); }
    void Scale(float x, float y, float z) override { glScalef(x, y, z); }
    void Translate(float x, float y, float z) override { glTranslatef(x, y, z); }
    void Light(GLenum light, GLenum name, const float* v) override { glLightfv(light, name, v); }
    void Begin(GLenum mode) override { glBegin(mode); }
    void End() override { glEnd(); }
    void Vertex(float x, float y, float z) override { glVertex3f(x, y, z); }
    void Color(float r, float g, float b) override { glColor3f(r, g, b); }
    void Normal(float x, float y, float z) override { glNormal3f(x, y, z); }
};

OpenGlCalls& RealGl() noexcept;

struct Vec3 {
    double x, y, z;
};

struct Rgba {
    float r, g, b, a;
};

// Front face (p0, p1, p2) with normal n when the front alpha is exactly 1,
// back face (p0, p2, p1) with -n when the back alpha is; one GL_TRIANGLES
// block.
void DrawTwoSidedTriangle(SceneGl& gl, const Vec3& p0, const Vec3& p1, const Vec3& p2, Rgba front, Rgba back);
void DrawColouredSegment(SceneGl& gl, const Vec3& a, const Vec3& b, float r, float g, float b2);

// The line through s0 and s1 meets the plane through p0, p1, p2; false when
// it runs parallel to the plane (out untouched).
bool IntersectRayWithPlane(Vec3& out, const Vec3 plane[3], const Vec3& s0, const Vec3& s1);

// How far the projection narrows the window's longer side so that a unit of
// the view is as long across as up: {sx, sy}, the shorter side's 1.
struct ViewAspect {
    float sx = 1.0f, sy = 1.0f;
};
ViewAspect ViewAspectOf(int width, int height) noexcept;

// The view of a scene drawing: turn b about z after tilt a about x, the box
// scaled around the origin (x and y by its longer plan side, z by its
// height), the projection the window's aspect (ViewAspectOf) and nothing
// else.
struct SceneView {
    float tilt, turn;
    float xmin, xmax, ymin, ymax, zmin, zmax;
    int width, height;
};

// The world point of window position (x, y) at window depth `depth`, as
// gluUnProject gives it for that view (y counted from the top).
Vec3 UnProject(const SceneView& view, double x, double y, double depth);

} // namespace FaultScenes
