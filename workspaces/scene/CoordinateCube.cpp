/*
 * Sets up fixed-function OpenGL state and draws the cube's lines with the field's view transform.
 * The order matters: the light is placed under an identity modelview, rotation and scale follow,
 * the pending pan is converted with those matrices, and the shift is computed and applied last.
 * The camera is both read and changed, since the pan is moved from pixels into its stored offset.
 */
#include "workspaces/scene/CoordinateCube.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstddef>

SceneViewFrame& DrawCoordinateCube(SceneCamera& camera, SceneViewFrame* frame, int width, int height, float tilt,
                                   float azimuth, const SceneBox& box, uint64_t cells, float step)
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Reversed depth range with near 1 and far -1: the fragment with the
    // larger eye z, the nearer one, wins under GL_LEQUAL.
    glDepthRange(1.0, 0.0);
    // Depth 1 is the far end at eye z = -1; a fragment at eye z = 0.5 gets depth 0.25 and passes.
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    // The scale below changes the length of normals, which lighting needs as unit vectors.
    glEnable(GL_NORMALIZE);
    // Without this, glColor3f would have no effect on the lit lines.
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const float aspect = ViewAspect(width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-aspect, aspect, -1.0, 1.0, 1.0, -1.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // OpenGL transforms this direction by the modelview matrix current at the call. That is still
    // the identity here, so the direction stays fixed to the eye and does not turn with the field.
    const GLfloat spot[3] = {0.0f, 0.0f, -1.0f};
    const GLfloat ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, spot);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);

    *frame = ComputeViewFrame(camera, width, height, tilt, azimuth, box, cells, step);
    // OpenGL applies the last transform first: a vertex is shifted, scaled, turned by the azimuth
    // and then tilted.
    glRotatef(-tilt, 1.0f, 0.0f, 0.0f);
    glRotatef(azimuth, 0.0f, 0.0f, 1.0f);
    glScalef(1.0f / frame->scaleXY, 1.0f / frame->scaleXY, 1.0f / frame->scaleZ);

    if (camera.pendingPanX != 0 || camera.pendingPanY != 0) {
        GLint viewport[4];
        GLdouble modelview[16], projection[16];
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        GLdouble a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
        // Both points are unprojected at the same depth, so their difference is the mouse movement
        // in field units, parallel to the screen.
        const GLint okA = gluUnProject(0.0, 0.0, 0.0, modelview, projection, viewport, &a[0], &a[1], &a[2]);
        const GLint okB = gluUnProject(camera.pendingPanX, camera.pendingPanY, 0.0, modelview, projection, viewport,
                                       &b[0], &b[1], &b[2]);
        // Cleared before the results are checked, so a failed conversion drops the pan instead of
        // repeating it on the next draw.
        camera.pendingPanX = 0;
        camera.pendingPanY = 0;
        // A view that cannot be inverted (a zero scale) moves nothing.
        if (okA == GL_TRUE && okB == GL_TRUE)
            for (int k = 0; k < 3; ++k)
                camera.pan[k] += static_cast<float>(b[k] - a[k]);
    }

    float shift[3];
    ViewShift(camera, box, cells, step, shift);
    frame->shiftX = shift[0];
    frame->shiftY = shift[1];
    glTranslatef(shift[0], shift[1], shift[2]);

    const std::vector<CubeLine> lines = CoordinateCubeLines(camera, box, cells, step);
    // The last three lines are drawn even with the cube hidden. With 15 lines and the cube shown,
    // the two calls cover [0, 12) and [12, 15). The subtraction is unsigned, so a shown cube needs
    // at least three lines.
    const std::size_t walls = camera.showCube ? lines.size() - 3 : 0;
    auto emit = [&](std::size_t first, std::size_t end) {
        glBegin(GL_LINES);
        for (std::size_t i = first; i < end; ++i) {
            const CubeLine& l = lines[i];
            glColor3f(l.color[0], l.color[1], l.color[2]);
            glNormal3f(frame->normal[0], frame->normal[1], frame->normal[2]);
            glVertex3f(l.from[0], l.from[1], l.from[2]);
            glNormal3f(frame->normal[0], frame->normal[1], frame->normal[2]);
            glVertex3f(l.to[0], l.to[1], l.to[2]);
        }
        glEnd();
    };
    if (walls > 0)
        emit(0, walls);
    emit(walls, lines.size());
    return *frame;
}
