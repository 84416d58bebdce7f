#include "workspaces/field2d/Field2DScene.h"

#include <GL/gl.h>

#include <cmath>

#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SurfaceDrawing.h"

Field2DScene::Field2DScene(Field2DModel& model, const Field2DResults& results)
    : FieldScene(&model.settings.cells, -240, -180, 2, 2, 2, 2), model_(model), results_(results)
{
}

Field2DScene::~Field2DScene()
{
    if (tool_) {
        Unlink(tool_);
        delete tool_;
    }
}

void Field2DScene::Render(int width, int height)
{
    if (tool_)
        tool_->Render(width, height);
    else
        FieldScene::Render(width, height);
}

void Field2DScene::DrawSurface(const ResultRef& r, const float (&front)[3], const float (&back)[3], float from,
                               float to, bool band)
{
    switch (r.GetKind()) {
    case ResultRef::kGrid:
        DrawGridFaces(r.Grid(), front, back, band, from, to);
        break;
    case ResultRef::kTriangles:
        for (const SurfaceTriangleF& t : r.Triangles()) {
            const SurfaceNode* q[3] = {&t.corner[0], &t.corner[1], &t.corner[2]};
            if (!band || FaceReaches(q, 3, from, to))
                DrawTwoSided(GL_TRIANGLES, q, 3, front, back);
        }
        break;
    case ResultRef::kMesh: {
        const SurfaceMeshF& m = r.Mesh();
        for (int32_t i = 0; i < m.quads.rowCount; ++i)
            for (int32_t j = 0; j < m.quads.colCount; ++j) {
                const QuadIndices& k = m.quads.rows[i][j];
                const SurfaceNode* q[4] = {&m.vertices[k.a], &m.vertices[k.b], &m.vertices[k.c], &m.vertices[k.d]};
                if (!band || FaceReaches(q, 4, from, to))
                    DrawTwoSided(GL_QUADS, q, 4, front, back);
            }
        break;
    }
    default:
        break;
    }
}

void Field2DScene::DrawWireframe(const ResultRef& r, const SceneViewFrame& frame)
{
    float cage[3];
    ColourOf(model_.decoration.cageColor, cage);
    if (r.GetKind() == ResultRef::kGrid) {
        DrawGridWireframe(r.Grid(), cage, frame.normal);
    } else if (r.GetKind() == ResultRef::kMesh) {
        glColor3f(cage[0], cage[1], cage[2]);
        const SurfaceMeshF& m = r.Mesh();
        for (int32_t i = 0; i < m.quads.rowCount; ++i)
            for (int32_t j = 0; j < m.quads.colCount; ++j) {
                const QuadIndices& k = m.quads.rows[i][j];
                glBegin(GL_LINE_LOOP);
                glNormal3f(frame.normal[0], frame.normal[1], frame.normal[2]);
                for (int32_t v : {k.a, k.b, k.c, k.d})
                    glVertex3f(m.vertices[v].x, m.vertices[v].y, m.vertices[v].z);
                glEnd();
            }
    }
}

void Field2DScene::DrawMarkers(const SceneViewFrame& frame, const SceneBox& box)
{
    const SourceLayerList& layers = model_.settings.sourceLayers;
    glBegin(GL_LINES);
    glNormal3f(frame.normal[0], frame.normal[1], frame.normal[2]);
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs[i];
        if (ref.kind == kValuesKind && switches_.showValues) {
            const auto* layer = static_cast<const ValuesLayer*>(ref.layer);
            glColor3f(1, 1, 1);
            for (const ValuePoint& p : layer->points) {
                glVertex3f(p.x, p.y, box.minValue);
                glVertex3f(p.x, p.y, p.value);
            }
        } else if (ref.kind == kIntervalsKind && switches_.showIntervals) {
            const auto* layer = static_cast<const IntervalsLayer*>(ref.layer);
            glColor3f(1, 1, 1);
            for (int32_t k = 0; k + 1 < layer->Count(); k += 2) {
                float lo = layer->Value(k), hi = layer->Value(k + 1);
                if (std::isinf(lo) && std::isinf(hi))
                    continue;
                if (std::isinf(lo))
                    lo = box.minValue;
                if (std::isinf(hi))
                    hi = box.maxValue;
                const Point2F p = layer->Position(k);
                glVertex3f(p.x, p.y, lo);
                glVertex3f(p.x, p.y, hi);
            }
        } else if (ref.kind == kNormalsKind && switches_.showNormals) {
            const auto* layer = static_cast<const NormalsLayer*>(ref.layer);
            const float sxy = frame.scaleXY, sz = frame.scaleZ;
            auto stick = [&](float x, float y, float w, float nx, float ny, float nz) {
                float d[3] = {sxy * sxy * nx, sxy * sxy * ny, sz * sz * nz};
                const float shown = std::sqrt((d[0] / sxy) * (d[0] / sxy) + (d[1] / sxy) * (d[1] / sxy) +
                                              (d[2] / sz) * (d[2] / sz));
                if (!(shown > 0.0f))
                    return;
                const float k = 0.1f / shown;
                glVertex3f(x, y, w);
                glVertex3f(x + d[0] * k, y + d[1] * k, w + d[2] * k);
            };
            for (const NormalPoint& p : layer->points) {
                glColor3f(0, 1, 0);
                stick(p.x, p.y, p.value, p.nx, p.ny, p.nz);
                if (!std::isnan(p.fitValue)) {
                    glColor3f(1, 0, 0);
                    stick(p.x, p.y, p.fitValue, p.fitNx, p.fitNy, p.fitNz);
                }
            }
        }
    }
    glEnd();
}

void Field2DScene::Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                        uint64_t cells, float step)
{
    DrawCoordinateCube(Camera(), frame, width, height, tilt, azimuth, box, cells, step);
    const ResultRef& surface = results_.surface;
    float front[3], back[3];
    ColourOf(model_.decoration.frontFieldColor, front);
    ColourOf(model_.decoration.backFieldColor, back);
    const bool wire = switches_.showWireframe && surface.GetKind() != ResultRef::kTriangles;
    if (switches_.showSurface && surface.GetKind() != ResultRef::kNone) {
        if (wire) {
            DrawWireframe(surface, *frame);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
        }
        DrawSurface(surface, front, back, 0, 0, false);
        if (wire)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (switches_.showFillLevels && surface.GetKind() != ResultRef::kNone) {
        if (switches_.showWireframe) {
            DrawWireframe(surface, *frame);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
        }
        for (const FillLevel& level : model_.decoration.fillLevels) {
            const double lower[4] = {0, 0, 1, -static_cast<double>(level.from)};
            const double upper[4] = {0, 0, -1, static_cast<double>(level.to)};
            glClipPlane(GL_CLIP_PLANE0, lower);
            glClipPlane(GL_CLIP_PLANE1, upper);
            glEnable(GL_CLIP_PLANE0);
            glEnable(GL_CLIP_PLANE1);
            float colour[3];
            ColourOf(level.colour, colour);
            DrawSurface(surface, colour, back, level.from, level.to, true);
        }
        glDisable(GL_CLIP_PLANE0);
        glDisable(GL_CLIP_PLANE1);
        if (switches_.showWireframe)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    DrawMarkers(*frame, box);
}
