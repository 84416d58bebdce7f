/*
 * Draws the chosen realisation over the coordinate cube, as a surface, as level bands or both,
 * then the sticks of the point layers. The drawing arrays come ready from the view page when there
 * is one set per realisation; otherwise each set is built at its first drawing and kept. Bands are
 * cut from those arrays and kept for one realisation at a time. Both caches are keyed by index
 * alone and cannot notice new data under the same index, which is why ForgetArrays has to
 * accompany each replacement of the realisations.
 */
#include "workspaces/stochastic/StochScene.h"

#include <GL/gl.h>

#include <algorithm>

#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SurfaceDrawing.h"

// GridOf views rows of nodes as rows of vertices, so the two types must have the same size for the
// steps along a row to agree.
static_assert(sizeof(SurfaceNodeT<float>) == sizeof(SurfaceVertex));

VertexGrid GridOf(const RowTable<SurfaceNodeT<float>>& nodes) noexcept
{
    // The result only points into the table: it owns nothing and is valid as long as the table's
    // rows are.
    return VertexGrid{reinterpret_cast<SurfaceVertex**>(nodes.rows), nodes.rowCount, nodes.colCount};
}

StochScene::StochScene(StochModel& model, const Realisations& realisations, const std::vector<SurfaceArrays>& prepared,
                       const VertexGrid& expectation)
    : FieldScene(&model.settings.cells, -240, -180, 2, 2, 2, 2), model_(model), realisations_(realisations),
      prepared_(prepared), expectation_(expectation)
{
}

const RowTable<SurfaceNodeT<float>>* StochScene::CurrentRealisation() const noexcept
{
    // The index starts at -1 and can outlive a longer array, so it is checked at each use; Draw
    // relies on the null to skip the realisation.
    if (current_ < 0 || current_ >= realisations_.count || !realisations_.items)
        return nullptr;
    return &realisations_.items[current_];
}

void StochScene::ForgetArrays() noexcept
{
    arrays_.clear();
    arrayBuilds_ = 0;
    bandsOf_ = -1;
    bands_.clear();
}

const SurfaceArrays& StochScene::CurrentArrays()
{
    // The prepared sets are used all or none: with 100 realisations, 99 sets are ignored and the
    // scene builds its own. The index is not checked here, so callers first make sure that
    // CurrentRealisation is not null.
    if (prepared_.size() == static_cast<size_t>(realisations_.count))
        return prepared_[static_cast<size_t>(current_)];
    if (arrays_.size() != static_cast<size_t>(realisations_.count)) {
        arrays_.clear();
        arrays_.resize(static_cast<size_t>(realisations_.count));
    }
    std::unique_ptr<SurfaceArrays>& a = arrays_[static_cast<size_t>(current_)];
    if (!a) {
        const RowTable<SurfaceNodeT<float>>& nodes = realisations_.items[current_];
        a = std::make_unique<SurfaceArrays>(GridSurfaceArrays(nodes.rows, nodes.rowCount, nodes.colCount));
        ++arrayBuilds_;
    }
    return *a;
}

const SurfaceBand& StochScene::Band(float from, float to)
{
    // Bands of another realisation may have the same limits, so they are dropped when the index
    // changes.
    if (bandsOf_ != current_) {
        bands_.clear();
        bandsOf_ = current_;
    }
    for (const SurfaceBand& b : bands_)
        if (b.from == from && b.to == to)
            return b;
    // Keeps the cache bounded while levels are being edited, since each changed limit asks for a
    // new pair. With 5 fill levels up to 7 bands are kept, and the next new one empties the list
    // first. A returned reference is good only until a later call, which may clear or regrow the
    // vector.
    if (bands_.size() > static_cast<size_t>(std::max(model_.decoration.fillLevels.count, 0)) + 1)
        bands_.clear();
    bands_.push_back(SurfaceBandOf(CurrentArrays(), from, to));
    return bands_.back();
}

void StochScene::DrawMarkers(const SceneViewFrame& frame, const SceneBox& box)
{
    const StochasticLayerList& layers = model_.layers;
    glBegin(GL_LINES);
    // One normal, taken from the frame, serves all the sticks.
    glNormal3f(frame.normal[0], frame.normal[1], frame.normal[2]);
    glColor3f(1, 1, 1);
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs[i];
        const bool shown = (ref.kind == kApproxValuesKind && flags_.referenceLayers) ||
                           (ref.kind == kModelValuesKind && flags_.modelLayers);
        if (!shown || !ref.layer)
            continue;
        // Each point gives a vertical line from the floor of the box to its value: a value of 35
        // over a floor of 0 is a stick from 0 to 35.
        for (const VariationPoint& p : static_cast<const VariationValuesLayer*>(ref.layer)->points) {
            glVertex3f(p.x, p.y, box.minValue);
            glVertex3f(p.x, p.y, p.value);
        }
    }
    glEnd();
}

void StochScene::Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                      uint64_t cells, float step)
{
    DrawCoordinateCube(Camera(), frame, width, height, tilt, azimuth, box, cells, step);
    // The cube is the backdrop of the realisations, which leave the box's
    // value range where they vary most: without its depth its floor never
    // shows through a surface that meets it or dips below it.
    glClear(GL_DEPTH_BUFFER_BIT);
    const FieldDecoration& d = model_.decoration;
    float front[3], back[3], cage[3];
    ColourOf(d.frontFieldColor, front);
    ColourOf(d.backFieldColor, back);
    ColourOf(d.cageColor, cage);
    if (flags_.expectationSurface) {
        float colour[3];
        ColourOf(expectationColour_, colour);
        const float grey[3] = {0.5f, 0.5f, 0.5f};
        DrawGridFaces(expectation_, colour, grey, false, 0, 0);
    }
    const RowTable<SurfaceNodeT<float>>* current = CurrentRealisation();
    // Null when there is no current realisation; each use below is behind a test of current.
    const SurfaceArrays* arrays = current ? &CurrentArrays() : nullptr;
    const bool wire = flags_.realisationWireframe;
    if (flags_.realisationSurface && current) {
        if (wire) {
            // The lines keep their true depth while the offset pushes the faces slightly away from
            // the viewer. Without it lines and faces would lie at the same depth and the wireframe
            // would break up.
            DrawSurfaceLines(*arrays, cage, frame->normal);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
        }
        DrawSurfaceFaces(*arrays, front, back);
        if (wire)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (flags_.realisationLevels) {
        if (wire) {
            if (current)
                DrawSurfaceLines(*arrays, cage, frame->normal);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(1, 1);
        }
        // The callback supplies the faces between two limits; with no realisation it adds none, so
        // no band is drawn.
        DrawFillLevels(d.fillLevels.items, d.fillLevels.count, back,
                       [&](float from, float to, std::vector<BandFaces>& out) {
                           if (current) {
                               const SurfaceBand& band = Band(from, to);
                               out.push_back({arrays, &band.front, &band.back});
                           }
                       });
        if (wire)
            glDisable(GL_POLYGON_OFFSET_FILL);
    }
    DrawMarkers(*frame, box);
}
