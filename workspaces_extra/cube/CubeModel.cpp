/*
 * Turns a cube workspace's box, faults, layers and settings into one flat CubeJobInput, judges
 * whether that record can be calculated, and runs it through the engine. BuildCubeJobInput copies
 * everything by value, so the record no longer depends on the panels or layer objects it was read
 * from. RunCube then has MakeSurfaceInput lay a SurfaceInputView over the record, fits the surface
 * and copies the engine's meshes into plain vectors. The view borrows the record's fault data, so
 * the record must stay alive and unchanged while the view exists. RunCube does not call Check
 * itself; a caller that wants a refusal message has to ask for it before the run.
 */
#include "workspaces_extra/cube/CubeModel.h"

#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "project/TemplateStore.h"
#include "workspaces/field2d/AreaTriangles.h"
#include "workspaces/scene/ViewGrid.h"
#include "workspaces/views/GridUtilities.h"
#include "jobs/CalcDialog.h"

namespace Cube {

SurfaceWeights SurfaceWeightsOf(const SurfaceTemplateWeights* chosen, float w, int32_t multiplier, float step) noexcept
{
    // With a template the multiplier and step play no part; only w still scales the middle weight.
    if (chosen)
        return SurfaceWeights{chosen->wg, w * chosen->wd, chosen->wp};
    // For example w = 1, multiplier = 2 and step = 50 give the weights 1, 100 and 4.
    return SurfaceWeights{1.0f, w * (float(multiplier) * step), 4.0f};
}

std::optional<SurfaceTemplateWeights> ChosenTemplate(const TemplateStore& store, const std::u16string& name)
{
    // The length is counted in UTF-16 units, and a name of exactly the limit still passes.
    if (name.size() > size_t(TemplateStore::kNameLimit))
        throw KVS::EOverflow();
    TemplateWeights t;
    // The empty name is tested first, so it never reaches the store's search.
    if (name.empty() || !store.FindWeights(name.c_str(), t))
        return std::nullopt;
    return SurfaceTemplateWeights{t.wg, t.wd, t.wp};
}

CubeJobInput BuildCubeJobInput(const CubeDomain& d, const std::vector<InclinedFault>& faults,
                               const std::vector<ZLayerRef>& layers, const CubeSettings& settings,
                               const SurfaceTemplateWeights* chosen)
{
    // The other overload already fills in.surface, but from settings.shownStep when that is set.
    // The assignment below replaces it, so on this path a shown step has no effect on the weights.
    CubeJobInput in = BuildCubeJobInput(d, GridOfBox(d, settings.multiplier), faults, layers, settings, chosen);
    // Without a grid panel the step is the box's cell.
    in.surface = SurfaceWeightsOf(chosen, in.w, settings.multiplier, in.gridStep);
    return in;
}

CubeJobInput BuildCubeJobInput(const CubeDomain& d, const Box3D::GridDomain& g,
                               const std::vector<InclinedFault>& faults, const std::vector<ZLayerRef>& layers,
                               const CubeSettings& settings, const SurfaceTemplateWeights* chosen)
{
    CubeJobInput in;
    in.rows = d.rows;
    in.columns = d.columns;
    // The record keeps the low corner first and the high corner second, z inside each triple.
    // ProblemOf and MakeSurfaceInput pick entries by these positions, so a change of order has to
    // be made in all three places.
    const float box[6] = {d.x0, d.y0, d.z0, d.x1, d.y1, d.z1};
    for (int i = 0; i < 6; ++i)
        in.box[i] = box[i];
    for (float& w : in.weights)
        w = 1.0f;
    in.transformWeight = settings.transformWeight;
    in.fixBorders = settings.fixBorders;
    // Panels and weights go into two lists that share one index, so both pushes belong to the same
    // pass.
    for (const InclinedFault& f : faults) {
        in.faults.push_back(f.panels);
        in.faultWeights.push_back(f.weight);
    }
    in.gridX0 = g.x0;
    in.gridY0 = g.y0;
    in.gridStep = (g.x1 - g.x0) / float(g.columns);
    in.gridAngle = g.angle;
    // Each layer through the operations its kind offers, in list order.
    for (const ZLayerRef& l : layers)
        if (const ValueLayerData* v = l.As<ValueLayerData>()) {
            // The reference holds only until valueLayers grows again, which is at the next layer
            // of this kind. Each layer adds exactly one entry to the points, weights and exact
            // lists, and that keeps their indices in step.
            std::vector<ValuePoint>& points = in.valueLayers.emplace_back();
            for (int32_t i = 0; i < v->Count(); ++i)
                points.push_back(v->Point(i));
            in.valueWeights.push_back(v->Weight());
            in.valueExact.push_back(v->Exact() ? 1 : 0);
        } else if (const FloatingValueLayer* f = l.As<FloatingValueLayer>()) {
            std::vector<ValuePoint>& points = in.floatingLayers.emplace_back();
            for (int32_t i = 0; i < f->Count(); ++i)
                points.push_back(f->Point(i));
            in.floatingWeights.push_back(f->Weight());
        } else if (const PointLimitLayer* p = l.As<PointLimitLayer>()) {
            // Two entries a point, the lower limit first.
            std::vector<LimitPoint>& points = in.limitLayers.emplace_back();
            // The bound k + 1 < Count() leaves out a last entry without a partner: 5 entries give
            // the pairs (0, 1) and (2, 3).
            for (int32_t k = 0; k + 1 < p->Count(); k += 2) {
                // The pair's position is read from its lower entry alone.
                const ValuePoint at = p->Entry(k);
                points.push_back(LimitPoint{at.x, at.y, p->Limit(k), p->Limit(k + 1)});
            }
        } else if (const NamedPolyline* a = l.As<NamedPolyline>()) {
            // NaN marks a limit that is not set, and upper == upper is false only for NaN. The
            // upper limit is therefore taken whenever it is set, and the lower one only otherwise.
            // With both unset the limit stays NaN, which Check refuses.
            const float upper = a->UpperLimit();
            in.areaLimits.push_back({a->rings, upper == upper ? upper : a->LowerLimit(), upper == upper});
        }
    in.gridRows = g.rows;
    in.gridColumns = g.columns;
    in.gridExtent[0] = g.x0;
    in.gridExtent[1] = g.y0;
    in.gridExtent[2] = g.x1;
    in.gridExtent[3] = g.y1;
    // Margins become positions counted from the grid's start: 20 rows with a front margin of 2 and
    // a back margin of 3 give firstRow = 2 and rowEnd = 17. ProblemOf reverses this to get the
    // margins back.
    in.firstRow = g.marginFront;
    in.firstColumn = g.marginLeft;
    in.rowEnd = g.rows - g.marginBack;
    in.columnEnd = g.columns - g.marginRight;
    in.w = settings.surfaceWeight;
    // Here the multiplier is the grid's own, not the one in the settings.
    in.surface = SurfaceWeightsOf(chosen, in.w, g.multiplier, settings.shownStep.value_or(Box3D::GridColumnStep(g)));
    // Degrees to radians. The strength is then split into sine and cosine parts: an angle of 0
    // puts all of it into the second component, 90 into the first.
    const float alpha = settings.anisotropyAngle * 0.017453294f;
    in.anisotropy[0] = settings.anisotropyStrength * std::sin(alpha);
    in.anisotropy[1] = settings.anisotropyStrength * std::cos(alpha);
    in.multiplier = g.multiplier;
    in.relax = InProcess::RelaxWeights{settings.gridInertia, 1.0f, 1.0f, 1.0f, settings.curveInertia,
                                       settings.lineCurvature};
    // The tolerance is the square of the residual, so 0.001 becomes 1e-6. Squaring loses the sign,
    // which is why the raw residual is also kept in in.generation for the check.
    in.relaxTolerance = settings.maxResidual * settings.maxResidual;
    // Copies only the GridGeneration base of the settings, unchanged, NaN included.
    in.generation = static_cast<const Box3D::GridGeneration&>(settings);
    in.templateName = settings.templateName;
    return in;
}

namespace {

// Returns the message of the first problem found, or null when there is none, so the order of the
// tests decides what the user sees when several things are wrong.
const char16_t* ProblemOf(const CubeJobInput& in) noexcept
{
    const Box3D::GridGeneration& generation = in.generation;
    // Only NaN is refused at this point; the same weights go to GridProblem further down together
    // with the grid.
    for (float w : {generation.gridInertia, generation.curveInertia, generation.lineCurvature, generation.maxResidual})
        if (std::isnan(w))
            return u"Веса генерации сетки должны быть неотрицательными числами.";
    // The initialiser runs columns, rows, x0, y0, x1, y1, z0, z1, while the record stores z inside
    // each corner; hence the indices 3, 4, 2, 5.
    const CubeDomain d{in.columns, in.rows, in.box[0], in.box[1], in.box[3], in.box[4], in.box[2], in.box[5]};
    if (const char16_t* box = Box3D::BoxProblem(d))
        return box;
    const int32_t m = in.multiplier;
    // The two range tests must come first: they keep the divisor from being zero and 2 * m from
    // overflowing. A multiplier of 2 passes since 15360 % 4 is 0; 7 fails since 15360 % 14 is 2.
    if (m < 1 || m > 7680 || 15360 % (2 * m) != 0)
        return u"Множитель сетки должен делить 7680.";
    // Points on the box's faces count as inside. A NaN coordinate fails every comparison and so
    // counts as outside; inRange treats values the same way.
    const auto inside = [&](float x, float y) { return x >= d.x0 && x <= d.x1 && y >= d.y0 && y <= d.y1; };
    const auto inRange = [&](float z) { return z >= d.z0 && z <= d.z1; };
    const auto points = [&](const std::vector<ValuePoint>& v) -> const char16_t* {
        for (const ValuePoint& p : v)
            if (!inside(p.x, p.y))
                return u"Точка слоя значений лежит вне куба.";
            else if (!inRange(p.value))
                return u"Значение точки слоя лежит вне диапазона Z куба.";
        return nullptr;
    };
    const auto layers = [&](const std::vector<std::vector<ValuePoint>>& layers,
                            const std::vector<float>& weights) -> const char16_t* {
        for (size_t i = 0; i < layers.size(); ++i) {
            // A layer without a matching weight is refused like one with a bad weight. The negated
            // range also catches NaN, and the upper bound keeps infinity out.
            if (i >= weights.size() || !(weights[i] >= 0.0f && weights[i] <= 3e38f))
                return u"Вес слоя должен быть неотрицательным числом.";
            if (const char16_t* problem = points(layers[i]))
                return problem;
        }
        return nullptr;
    };
    if (const char16_t* problem = layers(in.valueLayers, in.valueWeights))
        return problem;
    if (const char16_t* problem = layers(in.floatingLayers, in.floatingWeights))
        return problem;
    // A NaN limit means that side is not set and skips the range test, but the point itself must
    // still lie inside the box.
    for (const std::vector<LimitPoint>& limits : in.limitLayers)
        for (const LimitPoint& p : limits)
            if (!inside(p.x, p.y))
                return u"Точка слоя значений лежит вне куба.";
            else if ((!std::isnan(p.minimum) && !inRange(p.minimum)) || (!std::isnan(p.maximum) && !inRange(p.maximum)))
                return u"Значение точки слоя лежит вне диапазона Z куба.";
    for (const CubeJobInput::AreaLimit& area : in.areaLimits) {
        for (const Ring& r : area.rings)
            for (const RingPoint& p : r)
                if (!inside(p.x, p.y))
                    return u"Точка слоя значений лежит вне куба.";
        // Unlike a point's limits, an area's limit may not be NaN, because it is the only bound
        // the area carries.
        if (!inRange(area.limit))
            return u"Значение точки слоя лежит вне диапазона Z куба.";
    }
    // Rebuilds the grid from the record so that GridProblem judges the values the run will use,
    // not those of a panel.
    Box3D::GridDomain grid;
    grid.columns = in.gridColumns;
    grid.rows = in.gridRows;
    grid.x0 = in.gridExtent[0];
    grid.y0 = in.gridExtent[1];
    grid.x1 = in.gridExtent[2];
    grid.y1 = in.gridExtent[3];
    grid.angle = in.gridAngle;
    grid.multiplier = in.multiplier;
    grid.marginLeft = in.firstColumn;
    grid.marginFront = in.firstRow;
    // Sums in 64 bits: the ends come from the record, not from a panel.
    const int64_t right = int64_t(in.gridColumns) - in.columnEnd, back = int64_t(in.gridRows) - in.rowEnd;
    // An end beyond the grid, or a margin too large for 32 bits, becomes -1 instead of being cut
    // to a plausible number. With 20 rows, rowEnd = 17 gives 3 and rowEnd = 25 gives -1.
    grid.marginRight = right < 0 || right > INT32_MAX ? -1 : int32_t(right);
    grid.marginBack = back < 0 || back > INT32_MAX ? -1 : int32_t(back);
    if (const char16_t* problem = GridProblem(grid, generation))
        return problem;
    // The template's weights and the product w * multiplier * step are tested only here, so an
    // overflow in that product shows up at this point.
    for (float v : {in.w, in.surface.a, in.surface.b, in.surface.c, in.anisotropy[0], in.anisotropy[1]})
        if (!std::isfinite(v))
            return u"Вес и анизотропия поверхности должны быть конечными числами.";
    if (!(in.transformWeight >= 0.0f && in.transformWeight <= 3e38f))
        return u"Вес трансформации должен быть неотрицательным числом.";
    // ChosenTemplate throws for such a name; here the same limit gives a message.
    if (in.templateName.size() > size_t(TemplateStore::kNameLimit))
        return u"Имя шаблона длиннее 64 символов.";
    return nullptr;
}

} // namespace

std::u16string CubeJobInput::Check() const
{
    const char16_t* problem = ProblemOf(*this);
    return problem ? problem : u"";
}

QuadSurface QuadSurfaceOf(const InProcess::SurfaceQuadMesh& mesh)
{
    QuadSurface s;
    // Tests the mesh's counts and pointers before anything is read through them. Null tables are
    // accepted when the matching count is zero, and the column count must fit the signed field it
    // is copied to.
    if (mesh.quadRows < 0 || mesh.quadCols > uint32_t(INT32_MAX) || (mesh.quadRows > 0 && !mesh.quads) ||
        (mesh.vertexCount > 0 && !mesh.vertices))
        throw KVS::EInternal();
    s.rows = mesh.quadRows;
    s.columns = static_cast<int32_t>(mesh.quadCols);
    s.vertices.assign(mesh.vertices, mesh.vertices + mesh.vertexCount);
    s.quads.reserve(size_t(s.rows) * size_t(s.columns));
    for (int32_t r = 0; r < s.rows; ++r) {
        // A row's pointer may be null only when the rows have no columns.
        if (s.columns > 0 && !mesh.quads[r])
            throw KVS::EInternal();
        for (int32_t c = 0; c < s.columns; ++c) {
            const InProcess::QuadCorners& q = mesh.quads[r][c];
            // Every corner is checked before its quad is stored, so readers of a QuadSurface built
            // here can index vertices by a corner without testing it again.
            for (int32_t v : q.v)
                if (v < 0 || uint32_t(v) >= mesh.vertexCount)
                    throw KVS::EInternal();
            s.quads.push_back(q);
        }
    }
    return s;
}

bool QuadEdgeCut(const QuadSurface& s, int32_t r, int32_t c, int k) noexcept
{
    // Quads outside the grid and edge numbers outside 0 to 3 answer "not cut" instead of failing,
    // so this must run before s.At.
    if (r < 0 || r >= s.rows || c < 0 || c >= s.columns || k < 0 || k > 3)
        return false;
    const int32_t* v = s.At(r, c).v;
    // The quad across edge k and the corners of it that must match corners
    // k and k + 1 of this one.
    const int32_t dr[4] = {0, 1, 0, -1}, dc[4] = {1, 0, -1, 0};
    // Edges 0, 1, 2 and 3 lead to the next column, the next row, the previous column and the
    // previous row.
    const int32_t r2 = r + dr[k], c2 = c + dc[k];
    if (r2 < 0 || r2 >= s.rows || c2 < 0 || c2 >= s.columns)
        return false;
    const int32_t* w = s.At(r2, c2).v;
    const int a = (k + 3) % 4, b = (k + 2) % 4; // w[a] = v[k], w[b] = v[k + 1]
    // The neighbour meets the shared edge in the opposite direction. For k = 0, corners 0 and 1
    // here must be corners 3 and 2 there. One differing vertex is enough to make the edge cut, as
    // where a cut ends and the quads still share one vertex. Vertex numbers are compared, not
    // positions.
    return !(w[a] == v[k] && w[b] == v[(k + 1) % 4]);
}

std::vector<ValueStick> ValueSticksOf(const CubeJobInput& input)
{
    std::vector<ValueStick> sticks;
    // Only the value layers give sticks; floating layers and limits have none. A negative value
    // makes a stick that points down from zero.
    for (const auto& layer : input.valueLayers)
        for (const ValuePoint& p : layer)
            sticks.push_back(ValueStick{p.x, p.y, 0.0f, p.x, p.y, p.value});
    return sticks;
}

// Members are destroyed in reverse order, so lines is gone before in. The borrowed pointer is
// therefore dropped from in first.
SurfaceInputView::~SurfaceInputView()
{
    // The fault lines point into the job input; only the array is ours.
    in.settings.faultLines = KVS::DynArray<InProcess::FaultLine>{};
    FreeLayers();
}

// Gives each list back through the engine function for its kind. Clearing the lists makes a second
// call harmless, which matters because both MakeSurfaceInput and the destructor call this. The
// views inside in are not reset and must not be read until MakeSurfaceInput has set them again.
void SurfaceInputView::FreeLayers() noexcept
{
    for (auto& l : layers)
        InProcess::FreeLayer(l);
    for (auto& l : meanLayers)
        InProcess::FreeLayer(l);
    for (auto& l : limitLayers)
        InProcess::FreeLayer(l);
    for (auto& a : areas)
        InProcess::FreeLimitArea(a);
    layers.clear();
    meanLayers.clear();
    limitLayers.clear();
    areas.clear();
}

namespace {

template <class T>
KVS::Array<T> ViewOf(std::vector<T>& list)
{
    // The result borrows the vector's storage: it goes stale as soon as the list grows or is
    // cleared.
    return KVS::Array<T>{list.data(), static_cast<int32_t>(list.size())};
}

int32_t CountOf(size_t n)
{
    if (n > size_t(INT32_MAX))
        throw KVS::EOverflow();
    return static_cast<int32_t>(n);
}

// What the layer builders read of a layer: nothing of an area by default.
class PointLayerSource : public InProcess::LayerSource {
public:
    // A point layer has no triangles or bounds. A builder that asks for them was given the wrong
    // kind of source, and the throw makes that show at once.
    InProcess::LimitTriangle Triangle(int32_t) const override { throw KVS::EInternal(); }
    float UpperBound() const override { throw KVS::EInternal(); }
    float LowerBound() const override { throw KVS::EInternal(); }
    uint8_t InvertUpper() const override { throw KVS::EInternal(); }
    uint8_t InvertLower() const override { throw KVS::EInternal(); }

protected:
    ~PointLayerSource() = default;
};

// A value or floating layer: a point sits at the height its value gives.
class ValueLayerSource final : public PointLayerSource {
public:
    ValueLayerSource(const std::vector<ValuePoint>& points, float weight, uint8_t exact)
        : points_(points), weight_(weight), exact_(exact)
    {
    }
    int32_t Count() const override { return CountOf(points_.size()); }
    void Position(int32_t i, float& x, float& y, float& z) const override
    {
        const ValuePoint& p = points_[size_t(i)];
        x = p.x;
        y = p.y;
        z = p.value;
    }
    float Value(int32_t i) const override { return points_[size_t(i)].value; }
    float Weight(int32_t) const override { return weight_; }
    uint8_t Flag(int32_t) const override { return exact_; }

private:
    // Held by reference, so the points must outlive the source. MakeSurfaceInput makes each source
    // as a temporary that lasts just for the builder call.
    const std::vector<ValuePoint>& points_;
    float weight_;
    uint8_t exact_;
};

// Every limit point is two entries, its lower then its upper limit; a
// missing limit is no entry. An entry sits at the height of its limit.
class LimitLayerSource final : public PointLayerSource {
public:
    explicit LimitLayerSource(const std::vector<LimitPoint>& points) : points_(points)
    {
        for (size_t k = 0; k < points.size(); ++k) {
            // A number equals itself and NaN does not, so unset limits are left out. Points with
            // limits (5, NaN) and (2, 8) give three entries: lower 5, lower 2, upper 8.
            if (points[k].minimum == points[k].minimum)
                entries_.push_back(Entry{k, 0});
            if (points[k].maximum == points[k].maximum)
                entries_.push_back(Entry{k, 1});
        }
    }
    int32_t Count() const override { return CountOf(entries_.size()); }
    void Position(int32_t i, float& x, float& y, float& z) const override
    {
        const LimitPoint& p = points_[entries_[size_t(i)].point];
        x = p.x;
        y = p.y;
        z = Value(i);
    }
    float Value(int32_t i) const override
    {
        const Entry& e = entries_[size_t(i)];
        return e.upper ? points_[e.point].maximum : points_[e.point].minimum;
    }
    float Weight(int32_t) const override { return 0.0f; }
    // 1 marks an upper limit and 0 a lower one, the same value that picks the field in Value.
    uint8_t Flag(int32_t i) const override { return entries_[size_t(i)].upper; }

private:
    struct Entry {
        size_t point;
        uint8_t upper;
    };
    const std::vector<LimitPoint>& points_;
    std::vector<Entry> entries_;
};

// An area limit's triangles with its one bound, upper or lower.
class AreaLimitSource final : public InProcess::LayerSource {
public:
    AreaLimitSource(const std::vector<InProcess::LimitTriangle>& triangles, float limit, bool upper)
        : triangles_(triangles), limit_(limit), upper_(upper)
    {
    }
    int32_t Count() const override { return CountOf(triangles_.size()); }
    void Position(int32_t, float&, float&, float&) const override { throw KVS::EInternal(); }
    float Value(int32_t) const override { throw KVS::EInternal(); }
    float Weight(int32_t) const override { throw KVS::EInternal(); }
    uint8_t Flag(int32_t) const override { throw KVS::EInternal(); }
    InProcess::LimitTriangle Triangle(int32_t i) const override { return triangles_[size_t(i)]; }
    // NaN stands for the bound the area does not have, so exactly one of UpperBound and LowerBound
    // returns the limit.
    float UpperBound() const override { return upper_ ? limit_ : std::numeric_limits<float>::quiet_NaN(); }
    float LowerBound() const override { return upper_ ? std::numeric_limits<float>::quiet_NaN() : limit_; }
    uint8_t InvertUpper() const override { return 0; }
    uint8_t InvertLower() const override { return 0; }

private:
    const std::vector<InProcess::LimitTriangle>& triangles_;
    float limit_;
    bool upper_;
};

} // namespace

std::vector<InProcess::LimitTriangle> AreaLimitTriangles(const CubeDomain& d, const std::vector<Ring>& rings, bool upper)
{
    const ViewRect rect{d.x0, d.y0, d.x1, d.y1};
    GridMetric2DRef metric(GridMetric2DFromRect(PackCell(CellPair{d.rows, d.columns}), rect, 0.0f));
    std::vector<std::vector<Point2F>> points;
    for (const Ring& r : rings) {
        std::vector<Point2F> ring;
        for (const RingPoint& p : r)
            ring.push_back(Point2F{p.x, p.y});
        points.push_back(std::move(ring));
    }
    // The polygons only point into the rings' storage, so they are made after points is complete,
    // and points has to live until the triangulation returns.
    std::vector<AreaPolygon> polygons;
    for (auto& ring : points)
        polygons.push_back(AreaPolygon{ring.data(), static_cast<int32_t>(ring.size())});
    KVS::OwnedExactArray<AreaTriangle> triangles(AreaPolygonsToGridTriangles(
        *metric.operator->(), KVS::ArraySlice<const AreaPolygon>{0, static_cast<int32_t>(polygons.size()), polygons.data()}));
    std::vector<InProcess::LimitTriangle> t;
    for (int32_t i = 0; i < triangles.count; ++i) {
        AreaTriangle g = triangles.items[i];
        const double area = TwiceSignedArea(g);
        // Swaps two corners when the turn is the wrong one for the limit's side. The triangle
        // (0,0), (1,0), (0,1) has a positive area: it stays as it is for an upper limit and
        // becomes (0,0), (0,1), (1,0) for a lower one.
        if ((area < 0.0) == upper) {
            std::swap(g.x1, g.x2);
            std::swap(g.y1, g.y2);
        }
        t.push_back(InProcess::LimitTriangle{{{g.x0, g.y0}, {g.x1, g.y1}, {g.x2, g.y2}}});
    }
    return t;
}

void MakeSurfaceInput(const CubeJobInput& input, SurfaceInputView& out)
{
    InProcess::FaultSurfaceInput& in = out.in;
    in = InProcess::FaultSurfaceInput{};
    in.settings.rows = input.rows;
    in.settings.cols = input.columns;
    for (int i = 0; i < 6; ++i)
        in.settings.box[i] = input.box[i];
    for (int i = 0; i < 4; ++i)
        in.settings.fitWeights[i] = input.weights[i];
    // The record's five weights are split here: the first four go to the fit and the last one to
    // the data.
    in.settings.dataWeight = input.weights[4];
    in.settings.curlDivFactor = input.transformWeight;
    in.settings.noGradient = input.fixBorders;
    out.lines.clear();
    for (const std::vector<FaultQuad>& f : input.faults)
        out.lines.push_back(InProcess::FaultLine{const_cast<FaultQuad*>(f.data()), static_cast<int32_t>(f.size())});
    // The array's address is taken only after the last push, since growth would move it. The casts
    // drop const because the engine's structures hold plain pointers; the panels still belong to
    // the job input.
    const int32_t n = static_cast<int32_t>(out.lines.size());
    in.settings.faultLines = KVS::DynArray<InProcess::FaultLine>{out.lines.data(), n, n};
    in.faultWeights = {const_cast<float*>(input.faultWeights.data()), static_cast<int32_t>(input.faultWeights.size())};
    in.angle = input.gridAngle;
    // A value is a height of the box: the point sits at the depth it gives.
    // Room first, so that a layer built is a layer held.
    out.FreeLayers();
    out.layers.reserve(input.valueLayers.size());
    for (size_t k = 0; k < input.valueLayers.size(); ++k) {
        // A missing weight counts as 1 and a missing exact flag as 0, so short lists do not lead
        // to a read past their end.
        const float weight = k < input.valueWeights.size() ? input.valueWeights[k] : 1.0f;
        const uint8_t exact = k < input.valueExact.size() ? input.valueExact[k] : 0;
        out.layers.push_back(InProcess::BuildDepthValueLayer(ValueLayerSource(input.valueLayers[k], weight, exact)));
    }
    out.meanLayers.reserve(input.floatingLayers.size());
    for (size_t k = 0; k < input.floatingLayers.size(); ++k) {
        const float weight = k < input.floatingWeights.size() ? input.floatingWeights[k] : 1.0f;
        out.meanLayers.push_back(InProcess::BuildDepthMeanLayer(ValueLayerSource(input.floatingLayers[k], weight, 0)));
    }
    out.limitLayers.reserve(input.limitLayers.size());
    for (const auto& layer : input.limitLayers)
        out.limitLayers.push_back(InProcess::BuildDepthLimitLayer(LimitLayerSource(layer)));
    if (!input.areaLimits.empty()) {
        // The heights of d are left alone because AreaLimitTriangles reads only the counts and the
        // x and y extent.
        CubeDomain d;
        d.rows = input.rows;
        d.columns = input.columns;
        d.x0 = input.box[0];
        d.y0 = input.box[1];
        d.x1 = input.box[3];
        d.y1 = input.box[4];
        out.areas.reserve(input.areaLimits.size());
        for (const CubeJobInput::AreaLimit& a : input.areaLimits) {
            const std::vector<InProcess::LimitTriangle> triangles = AreaLimitTriangles(d, a.rings, a.upper);
            out.areas.push_back(InProcess::BuildLimitArea(AreaLimitSource(triangles, a.limit, a.upper)));
        }
    }
    // The views are taken last, when no list will grow any more.
    in.limitAreas = ViewOf(out.areas);
    in.valueLayers = ViewOf(out.layers);
    in.meanLayers = ViewOf(out.meanLayers);
    in.limitPointLayers = ViewOf(out.limitLayers);
    in.counts = CellPair{input.gridRows, input.gridColumns};
    in.rect = InProcess::GridRect{input.gridExtent[0], input.gridExtent[1], input.gridExtent[2], input.gridExtent[3]};
    in.lowCorner = CellPair{input.firstRow, input.firstColumn};
    in.highCorner = CellPair{input.rowEnd, input.columnEnd};
    // The surface weights a, b and c fill places 1 to 3; place 0 is always zero.
    in.weights[0] = 0.0f;
    in.weights[1] = input.surface.a;
    in.weights[2] = input.surface.b;
    in.weights[3] = input.surface.c;
    in.smoothFactor = input.w;
    in.anisotropyU = input.anisotropy[0];
    in.anisotropyV = input.anisotropy[1];
    in.limitTolerance = input.tolerance;
    in.clampAfterSolve = input.clamp;
}

void RunCube(const CubeJobInput& input, StageProgress& progress, CubeResults& out)
{
    // Declared before the surface, so it is destroyed after it: the input, with its layers and
    // fault lines, is still there when the surface is released.
    SurfaceInputView view;
    MakeSurfaceInput(input, view);
    InProcess::FittedFaultSurface surface{};
    // Set before the build and bound by reference, so it releases whatever surface holds on
    // leaving, also when a later step throws.
    KVS::ScopeGuard release([&surface]() noexcept { InProcess::FittedFaultSurface::ReleaseShared(surface); });
    // The whole bar is the fit's.
    surface = InProcess::BuildFaultSurface(view.in, progress, 0.0, kCalcBarRange);
    // Results are collected in a local, so a throw from any step leaves the caller's previous
    // results untouched.
    CubeResults built;
    // Without a fit the space stays empty and the remaining steps still run.
    if (surface.fit)
        built.space = Box3D::FaultSpaceOf(*surface.fit, true);
    KVS::OwnedGroupedList<InProcess::CutCellTriangleList> cutCells;
    InProcess::CutCellWorldTriangles(surface, cutCells);
    if (cutCells.itemCount > 0)
        built.cutCellTriangles.assign(cutCells.items, cutCells.items + cutCells.itemCount);
    if (cutCells.groupCount > 0)
        built.cutCellGroups.assign(cutCells.groups, cutCells.groups + cutCells.groupCount);
    // Uses the same multiplier as the quad mesh below, so both divide the cells alike. The
    // engine's array is freed on return; the triangles are copied out first.
    const KVS::OwnedExactArray<InProcess::DisplayTriangle> mesh(
        InProcess::BuildSurfaceDisplayMesh(surface, input.multiplier));
    if (mesh.items && mesh.count > 0)
        built.mesh.assign(mesh.items, mesh.items + mesh.count);
    InProcess::SurfaceQuadMesh quads;
    InProcess::BuildSurfaceQuadMesh(surface, quads, input.multiplier, input.relax, input.relaxTolerance);
    // Copies and checks the mesh, so the results keep no pointer into the engine's memory.
    built.quads = QuadSurfaceOf(quads);
    built.sticks = ValueSticksOf(input);
    out = std::move(built);
}

} // namespace Cube
