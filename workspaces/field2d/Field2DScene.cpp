/*
 * Draws the 2D field workspace with OpenGL from the result arrays and the model's display
 * settings. Render hands the paint to the pick tool while there is one and to the base scene
 * otherwise; Draw puts down the coordinate cube, the surface, its fill-level bands, the attribute
 * slots and last the source-layer markers. Band and DrawAttribute cache what they derive from a
 * result and recognise that result by its serial number. A result whose arrays change therefore
 * has to come with a new serial, or old faces and colours stay on screen.
 */
#include "workspaces/field2d/Field2DScene.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "base/Exceptions.h"
#include "workspaces/field2d/AreaTriangles.h"
#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SurfaceDrawing.h"
#include "workspaces/scene/ViewGrid.h"

void AttributeColour(float v, float lo, float hi, COLORREF cMin, COLORREF cMax, float (&out)[3]) noexcept
{
    // With lo = 10 and hi = 20 a value of 15 gives t = 0.5, an even mix. With lo equal to hi the
    // division gives an infinity, which the clamp turns into 0 or 1, or NaN when v equals them
    // too.
    float t = (v - lo) / (hi - lo);
    if (std::isnan(t))
        t = 0.0f;
    t = std::min(1.0f, std::max(0.0f, t));
    float a[3], b[3];
    ColourOf(cMin, a);
    ColourOf(cMax, b);
    for (int c = 0; c < 3; ++c)
        out[c] = a[c] * (1.0f - t) + b[c] * t;
}

const AttributeResult* ShownAttribute(const AttributeResult& det, const AttributeResult& stoch, int32_t variation) noexcept
{
    // The outer loop runs over kinds, so kind outranks origin: a stochastic kGrid result is taken
    // before a deterministic kMesh one. The deterministic result wins only when both are of the
    // same kind. The loop counts on the enumerators from kGrid to kMesh being consecutive.
    for (int kind = ResultRef::kGrid; kind <= ResultRef::kMesh; ++kind) {
        if (det.GetKind() == kind && det.Drawable(variation))
            return &det;
        if (stoch.GetKind() == kind && stoch.Drawable(variation))
            return &stoch;
    }
    return nullptr;
}

Field2DScene::Field2DScene(Field2DModel& model, const Field2DResults& results)
    : FieldScene(&model.settings.cells, -240, -180, 2, 2, 2, 2), model_(model), results_(results)
{
}

Field2DScene::~Field2DScene()
{
    // A pick can still be running when the scene goes away. The scene owns the tool left in tool_,
    // so it unlinks it first and then deletes it.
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

void Field2DScene::DrawSurface(const ResultRef& r, const float (&front)[3], const float (&back)[3])
{
    if (r.GetKind() != ResultRef::kNone)
        DrawSurfaceFaces(r.Arrays(), front, back);
}

// Returns the faces of the surface between two levels, computed at the first request and found by
// exact bounds afterwards. The reference points into bands_, so a later call that misses may
// invalidate it by clearing or growing the vector.
const SurfaceBand& Field2DScene::Band(const ResultRef& r, float from, float to)
{
    // Bands belong to one result; a different serial makes every stored one useless.
    if (bandsSerial_ != r.Serial()) {
        bands_.clear();
        bandsSerial_ = r.Serial();
    }
    for (const SurfaceBand& b : bands_)
        if (b.from == from && b.to == to)
            return b;
    // Levels that are no longer in the document do not pile up.
    if (bands_.size() > static_cast<size_t>(std::max(model_.decoration.fillLevels.count, 0)) + 1)
        bands_.clear();
    // With four fill levels a miss clears the cache once it holds more than five bands, so it
    // peaks at six. A negative count is taken as zero before the cast, which would otherwise turn
    // it into a huge limit.
    bands_.push_back(SurfaceBandOf(r.Arrays(), from, to));
    return bands_.back();
}

void Field2DScene::DrawWireframe(const ResultRef& r, const SceneViewFrame& frame)
{
    float cage[3];
    ColourOf(model_.decoration.cageColor, cage);
    // Only grids and meshes have lines to show here; a triangle result gets no wireframe.
    if (r.GetKind() == ResultRef::kGrid || r.GetKind() == ResultRef::kMesh)
        DrawSurfaceLines(r.Arrays(), cage, frame.normal);
}

void Field2DScene::DrawAttribute(int32_t f, const SceneViewFrame& frame)
{
    const int32_t v = switches_.shownVariation[f];
    const AttributeResult* r = ShownAttribute(results_.detResults[f], results_.stochResults[f], v);
    if (!r)
        return;
    // The colour range comes from the deterministic slot's cells even when ShownAttribute picked
    // the stochastic result.
    const float lo = model_.detSlots[f].propCells.minValue, hi = model_.detSlots[f].propCells.maxValue;
    const PropDecoration& deco = model_.propDecorations[f];
    float back[3];
    ColourOf(model_.decoration.backFieldColor, back);
    const ResultRef& g = r->Geometry();
    const SurfaceArrays& a = g.Arrays();
    AttributeColours& c = attributeColours_[f];
    // The colours are remade when the result, the variation, the range or either end colour
    // differs from what they were made with. A NaN bound equals nothing, itself included, so it
    // forces a recolouring on each draw.
    if (c.serial != g.Serial() || c.variation != v || !(c.lo == lo) || !(c.hi == hi) || c.cMin != deco.minPropColor ||
        c.cMax != deco.maxPropColor) {
        c.colours = VertexColours(
            a, [&](int32_t i, int32_t j) { return r->Value(v, i, j); },
            [&](float value, float* out) {
                float rgb[3];
                AttributeColour(value, lo, hi, deco.minPropColor, deco.maxPropColor, rgb);
                out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
            });
        // The key is written after the colours: if VertexColours throws, the old key still
        // describes the old colours and the next draw tries again.
        c.serial = g.Serial();
        c.variation = v;
        c.lo = lo;
        c.hi = hi;
        c.cMin = deco.minPropColor;
        c.cMax = deco.maxPropColor;
    }
    const bool wire = switches_.showWireframe && g.GetKind() != ResultRef::kTriangles;
    if (wire) {
        DrawWireframe(g, frame);
        // The lines are already drawn; the positive offset pushes the faces slightly deeper, so
        // that faces lying in the same plane do not cover them.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1, 1);
    }
    DrawSurfaceFaces(a, back, back, &c.colours);
    if (wire)
        glDisable(GL_POLYGON_OFFSET_FILL);
}

// One area-limit layer flat at its value: the faces green on the side the
// limit holds from (up for an upper limit), red behind, a yellow outline.
// The triangles are counter-clockwise by their float corners, so the sides
// follow the above flag whatever the rounding did.
static void DrawAreaLimit(const GridMetric2D& metric, const AreaLimitLayer& layer)
{
    KVS::Array<AreaTriangle> triangles = OrientedAreaTriangles(metric, layer);
    // Frees the triangle array on every way out of the function, exceptions included.
    struct Freed {
        KVS::Array<AreaTriangle>& t;
        ~Freed() { KVS::MemFree(t.items); }
    } freed{triangles};
    const float z = layer.value;
    for (const AreaTriangle& t : triangles) {
        float p[3][2] = {{t.x0, t.y0}, {t.x1, t.y1}, {t.x2, t.y2}};
        if (!layer.above) {
            // Swapping two corners reverses the winding, which turns the green face downwards for
            // a lower limit.
            std::swap(p[1][0], p[2][0]);
            std::swap(p[1][1], p[2][1]);
        }
        const double area = TwiceSignedArea(t);
        // The area is taken from the unswapped triangle, so its sign does not depend on the flag.
        // A positive area gives a normal of 1 for an upper limit and -1 for a lower one; a
        // triangle without area gets a zero normal.
        const float up = area > 0.0 ? (layer.above ? 1.0f : -1.0f) : 0.0f;
        glBegin(GL_TRIANGLES);
        glNormal3f(0, 0, up);
        glColor3f(0.0f, 0.5f, 0.0f);
        for (int k = 0; k < 3; ++k)
            glVertex3f(p[k][0], p[k][1], z);
        glNormal3f(0, 0, -up);
        glColor3f(0.5f, 0.0f, 0.0f);
        // The same corners in reverse order, with the opposite normal, make the other side.
        for (int k = 2; k >= 0; --k)
            glVertex3f(p[k][0], p[k][1], z);
        glEnd();
        glBegin(GL_LINE_LOOP);
        glColor3f(1.0f, 1.0f, 0.0f);
        for (int k = 0; k < 3; ++k)
            glVertex3f(p[k][0], p[k][1], z);
        glEnd();
    }
}

void Field2DScene::DrawMarkers(const SceneViewFrame& frame, const SceneBox& box)
{
    const SourceLayerList& layers = model_.settings.sourceLayers;
    if (switches_.showLimits) {
        const CellsInfo& c = model_.settings.cells;
        GridMetric2DRef metric(
            GridMetric2DFromRect(PackSceneCells(c.cellsX, c.cellsY), ViewRect{c.minX, c.minY, c.maxX, c.maxY}, 0.0f));
        for (int32_t i = 0; i < layers.refs.count; ++i) {
            if (layers.refs[i].kind != kAreaLimitKind)
                continue;
            try {
                DrawAreaLimit(*metric.get(), *static_cast<const AreaLimitLayer*>(layers.refs[i].layer));
            } catch (const KVS::Exception&) {
                // Polygons beyond the grid's reach or too far apart to be
                // triangulated: that layer is not shown, the others are,
                // and the paint does not take the workspace down.
            }
        }
    }
    // Tens of thousands of sticks: gathered into arrays and drawn at once.
    markerVertices_.clear();
    markerColours_.clear();
    float rgb[3] = {1, 1, 1};
    // Sets the colour that the following vertex calls append with each position. Both arrays thus
    // stay equally long, and two vertex calls make one stick.
    auto colour = [&](float r, float g, float b) { rgb[0] = r, rgb[1] = g, rgb[2] = b; };
    auto vertex = [&](float x, float y, float z) {
        markerVertices_.insert(markerVertices_.end(), {x, y, z});
        markerColours_.insert(markerColours_.end(), {rgb[0], rgb[1], rgb[2]});
    };
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs[i];
        if (ref.kind == kValuesKind && switches_.showValues) {
            const auto* layer = static_cast<const ValuesLayer*>(ref.layer);
            colour(1, 1, 1);
            for (const ValuePoint& p : layer->points) {
                vertex(p.x, p.y, box.minValue);
                vertex(p.x, p.y, p.value);
            }
        } else if (ref.kind == kIntervalsKind && switches_.showIntervals) {
            const auto* layer = static_cast<const IntervalsLayer*>(ref.layer);
            colour(1, 1, 1);
            // Limits are stored in pairs, low then high, and the position is read from the first
            // of the two; a last value without a partner is not drawn.
            for (int32_t k = 0; k + 1 < layer->Count(); k += 2) {
                float lo = layer->Value(k), hi = layer->Value(k + 1);
                // An interval open on both ends limits nothing and is skipped. One open end is cut
                // at the box: from minus infinity to 5 in a box starting at 0, the stick runs from
                // 0 to 5.
                if (std::isinf(lo) && std::isinf(hi))
                    continue;
                if (std::isinf(lo))
                    lo = box.minValue;
                if (std::isinf(hi))
                    hi = box.maxValue;
                const Point2F p = layer->Position(k);
                vertex(p.x, p.y, lo);
                vertex(p.x, p.y, hi);
            }
        } else if (ref.kind == kNormalsKind && switches_.showNormals) {
            const auto* layer = static_cast<const NormalsLayer*>(ref.layer);
            const float sxy = frame.scaleXY, sz = frame.scaleZ;
            auto stick = [&](float x, float y, float w, float nx, float ny, float nz) {
                // Squaring the scales keeps the stick perpendicular to the surface, and 0.1 long,
                // once coordinates are divided by them. For scaleXY = 2 and the normal (1, 0, 0),
                // d is 4, shown is 2 and k is 0.05: the stick is 0.2 long in x, which is 0.1 after
                // division.
                float d[3] = {sxy * sxy * nx, sxy * sxy * ny, sz * sz * nz};
                const float shown = std::sqrt((d[0] / sxy) * (d[0] / sxy) + (d[1] / sxy) * (d[1] / sxy) +
                                              (d[2] / sz) * (d[2] / sz));
                // Written as a negation so that a NaN length is refused together with a zero one.
                if (!(shown > 0.0f))
                    return;
                const float k = 0.1f / shown;
                vertex(x, y, w);
                vertex(x + d[0] * k, y + d[1] * k, w + d[2] * k);
            };
            for (const NormalPoint& p : layer->points) {
                colour(0, 1, 0);
                stick(p.x, p.y, p.value, p.nx, p.ny, p.nz);
                // A point whose fitValue is NaN gets its green stick but no red one.
                if (!std::isnan(p.fitValue)) {
                    colour(1, 0, 0);
                    stick(p.x, p.y, p.fitValue, p.fitNx, p.fitNy, p.fitNz);
                }
            }
        }
    }
    if (markerVertices_.empty())
        return;
    // No normal array is set, so this one normal lights all the sticks alike.
    glNormal3f(frame.normal[0], frame.normal[1], frame.normal[2]);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, markerVertices_.data());
    glColorPointer(3, GL_FLOAT, 0, markerColours_.data());
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(markerVertices_.size() / 3));
    // Arrays left enabled would be read by later array drawing that does not expect them.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The colour after a colour array is undefined: the last one, as the
    // drawing one by one left it.
    glColor3f(rgb[0], rgb[1], rgb[2]);
}

void Field2DScene::Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                        uint64_t cells, float step)
{
    // The cube goes first and takes the frame by pointer; the drawing below reads the normal and
    // scales from it.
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
        DrawSurface(surface, front, back);
        if (wire)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (switches_.showFillLevels && surface.GetKind() != ResultRef::kNone) {
        if (switches_.showWireframe) {
            DrawWireframe(surface, *frame);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
        }
        const KVS::Array<FillLevel>& levels = model_.decoration.fillLevels;
        // The callback runs for a range of levels and hands over pointers into the surface arrays
        // and the cached band, not copies.
        DrawFillLevels(levels.items, levels.count, back, [&](float from, float to, std::vector<BandFaces>& out) {
            const SurfaceBand& b = Band(surface, from, to);
            out.push_back({&surface.Arrays(), &b.front, &b.back});
        });
        if (switches_.showWireframe)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    for (int32_t f = 0; f < Field2DModel::kSlotCount; ++f)
        if (switches_.showAttribute[f])
            DrawAttribute(f, *frame);
    DrawMarkers(*frame, box);
}
