/*
 * Prepares and runs the calculation of a package of surfaces and strata inside a cube.
 * BuildPackage3DJobInput copies the edited package tree, faults and grid into a self-contained
 * input, whose Check answers with the first problem found or an empty string. RunPackage3D then
 * lays the engine's pointer-based record over that input with MakePackageInput, runs the engine
 * and copies its meshes into plain vectors. The record borrows the input's memory, so the input
 * must stay alive and unchanged during the run. The Z-level layer list at the top is separate from
 * this path.
 */
#include "workspaces_extra/package3d/Package3DModel.h"

#include <cmath>
#include <deque>

#include "base/Exceptions.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "jobs/InProcessJobDialog.h"

namespace Package3D {

using PackageModel::NestedPackage;
using PackageModel::PackageItem;
using PackageModel::PackageSurface;
using PackageModel::SurfaceLayer;
using PackageModel::ValueLayerData;

// ---------------------------------------------------------------------------
// Z-level layers

namespace {

// Moves the name and points out, leaving the source empty whatever the
// library leaves in a moved-from container.
ZLevelLayer TakeLayer(ZLevelLayer& layer) noexcept
{
    ZLevelLayer out{std::move(layer.name), std::move(layer.points)};
    layer.name.clear();
    layer.points.clear();
    return out;
}

} // namespace

// Takes the layer's contents and leaves the caller's layer empty. The size is tested first, so on
// overflow the caller still has its data; the limit also keeps the returned index within int32_t.
int32_t ZLevelLayerArray::Append(ZLevelLayer& layer)
{
    if (size() >= static_cast<size_t>(INT32_MAX))
        throw KVS::EOverflow();
    push_back(TakeLayer(layer));
    return Count() - 1;
}

// The copies are complete before the old contents go, so the range may lie inside this very array,
// and a failed copy leaves the array as it was.
void ZLevelLayerArray::Assign(const ZLevelLayer* first, int32_t count)
{
    if (count < 0)
        throw KVS::ERange();
    std::vector<ZLevelLayer> copies(first, first + count);
    std::vector<ZLevelLayer>::operator=(std::move(copies));
}

// The index is tested before the layer is taken, so a refused call changes neither side. On
// success the caller's layer is left empty.
void ZLevelLayerArray::Replace(int32_t index, ZLevelLayer& layer)
{
    if (index < 0 || index >= Count())
        throw KVS::ERange();
    (*this)[static_cast<size_t>(index)] = TakeLayer(layer);
}

void ZLevelLayerArray::RemoveAt(int32_t index)
{
    if (index < 0 || index >= Count())
        throw KVS::ERange();
    // Layers behind the removed one move down by one, so indexes held elsewhere must be adjusted.
    erase(begin() + index);
}

// Fills a level's four weights and its anisotropy vector. A template that is found supplies wg, wd
// and wp, with wd scaled by templateWeight; otherwise defaults apply, with the grid step in place
// of wd: templateWeight 0.5 and step 10 give 0, 1, 5, 4. Tolerance, flag and members are left to
// the caller.
void SetLevelWeights(PackageLevelRecord& level, float templateWeight, float angle, float coefficient, float step,
                     const std::u16string& templateName, const TemplateStore* store)
{
    // Tested before anything is written and even without a store, so a name that is too long never
    // leaves a half-filled level.
    if (templateName.size() > size_t(TemplateStore::kNameLimit))
        throw KVS::EOverflow();
    TemplateWeights found{};
    if (store && !templateName.empty() && store->FindWeights(templateName.c_str(), found)) {
        level.weights[0] = 0.0f;
        level.weights[1] = found.wg;
        level.weights[2] = templateWeight * found.wd;
        level.weights[3] = found.wp;
    } else {
        level.weights[0] = 0.0f;
        level.weights[1] = 1.0f;
        level.weights[2] = templateWeight * step;
        level.weights[3] = 4.0f;
    }
    level.weight = templateWeight;
    // The sine goes into the first component, so the angle is counted from the second axis: angle
    // 0 with coefficient 2 gives (0, 2).
    const float a = angle * kDegree;
    level.anisotropy[0] = coefficient * std::sin(a);
    level.anisotropy[1] = coefficient * std::cos(a);
}

namespace {

// Splits the surface's mixed layer list in two: similarity layers become links and value layers
// become point sets, each in its original order. Layers of other kinds add nothing.
EngineMember SurfaceMember(const PackageSurface& s)
{
    EngineMember m;
    m.kind = kEngineSurface;
    EngineSurface& e = m.surface;
    e.prevWeight = s.prevWeight;
    e.weight = s.independenceWeight;
    e.nextWeight = s.nextWeight;
    e.prevUnconformity = s.prevUnconformity ? 1 : 0;
    e.nextUnconformity = s.nextUnconformity ? 1 : 0;
    e.prevOffset = s.prevOffset;
    e.nextOffset = s.nextOffset;
    for (const SurfaceLayer& layer : s.layers) {
        if (const PackageModel::SimilarityLink* link = layer.Similarity()) {
            e.links.push_back({link->level, link->target, link->weight});
        } else if (const auto* values = dynamic_cast<const ValueLayerData*>(layer.record.get());
                   values && layer.kind == PackageModel::kValueLayer) {
            // The mark's value fills both the depth and the value of the engine's point, and each
            // point gets weight 1.
            std::vector<InProcess::DepthValuePoint> points;
            points.reserve(values->points.size());
            for (const PackageModel::ValuePoint& p : values->points)
                points.push_back({p.x, p.y, p.value, p.value, 1.0f, 0});
            e.layers.push_back(std::move(points));
        }
    }
    return m;
}

} // namespace

// Appends the engine's form of each member to the level, descending into nested packages. The
// order is kept because similarity links name their target by its index among the members. The
// level's tolerance and flag must already be set, as nested levels copy them.
void BuildEngineMembers(const std::vector<PackageItem>& members, PackageLevelRecord& level, float step,
                        const TemplateStore* store)
{
    for (const PackageItem& item : members) {
        if (const PackageSurface* s = item.Surface()) {
            level.members.push_back(SurfaceMember(*s));
        } else if (item.kind == PackageModel::kStratumMember) {
            const auto* stratum = dynamic_cast<const PackageStratum*>(item.stratum.get());
            EngineMember m;
            // A stratum without data levels is treated as a plain one, and its depthCells is then
            // not passed on.
            if (!stratum || stratum->levels.empty()) {
                m.kind = kEnginePlainStratum;
            } else {
                m.kind = kEngineDataStratum;
                m.depthCells = stratum->depthCells;
            }
            level.members.push_back(std::move(m));
        } else if (const NestedPackage* n = item.Nested()) {
            EngineMember m;
            m.kind = kEngineNested;
            m.nested = std::make_unique<PackageLevelRecord>();
            SetLevelWeights(*m.nested, n->templateWeight, n->anisotropyAngle, n->anisotropyCoefficient, step,
                            n->templateName, store);
            m.nested->tolerance = level.tolerance;
            m.nested->flag = level.flag;
            BuildEngineMembers(n->members, *m.nested, step, store);
            level.members.push_back(std::move(m));
        }
    }
}

// Derives the grid from the cube and the settings' multiplier. It passes no template store, so
// template names in the package are not looked up and the default weights apply.
Package3DJobInput BuildPackage3DJobInput(const CubeDomain& d, const std::vector<InclinedFault>& faults,
                                         const NestedPackage& root, const Package3DSettings& settings)
{
    return BuildPackage3DJobInput(d, Box3D::GridOfBox(d, settings.multiplier), faults, root, settings, nullptr);
}

Package3DJobInput BuildPackage3DJobInput(const CubeDomain& d, const Box3D::GridDomain& g,
                                         const std::vector<InclinedFault>& faults, const NestedPackage& root,
                                         const Package3DSettings& settings, const TemplateStore* store)
{
    Package3DJobInput in;
    in.rows = d.rows;
    in.columns = d.columns;
    // The engine's box is the low corner followed by the high one, x, y, z each, whereas
    // CubeDomain keeps both z values at its end.
    const float box[6] = {d.x0, d.y0, d.z0, d.x1, d.y1, d.z1};
    std::copy(box, box + 6, in.box);
    in.transformWeight = settings.transformWeight;
    in.fixBorders = settings.fixBorders;
    // Weights and panels are appended in pairs so that index f means the same fault in both lists;
    // Check refuses lists of unequal length.
    for (const InclinedFault& f : faults) {
        in.faultWeights.push_back(f.weight);
        in.faults.push_back(f.panels);
    }
    in.gridX0 = g.x0;
    in.gridY0 = g.y0;
    // A grid 100 wide with 50 columns has step 2. Zero columns would give a value that is not
    // finite, which Check refuses.
    in.gridStep = (g.x1 - g.x0) / float(g.columns);
    in.gridAngle = g.angle;
    // "Шаг" times the multiplier: the grid's cell.
    const float step = float(g.multiplier) * Box3D::GridColumnStep(g);
    SetLevelWeights(in.root, root.templateWeight, root.anisotropyAngle, root.anisotropyCoefficient, step,
                    root.templateName, store);
    // Set before the members are built, since every nested level inherits these two values from
    // the level around it.
    in.root.tolerance = 0.001f;
    in.root.flag = 0;
    BuildEngineMembers(root.members, in.root, step, store);
    in.gridRows = g.rows;
    in.gridColumns = g.columns;
    in.gridBox[0] = g.x0;
    in.gridBox[1] = g.y0;
    in.gridBox[2] = g.x1;
    in.gridBox[3] = g.y1;
    // The margins become a window of low row, low column, high row, high column: 20 rows with
    // margins 2 in front and 3 behind leave rows 2 up to 17.
    in.window[0] = g.marginFront;
    in.window[1] = g.marginLeft;
    in.window[2] = g.rows - g.marginBack;
    in.window[3] = g.columns - g.marginRight;
    in.multiplier = g.multiplier;
    in.relax = InProcess::RelaxWeights{settings.gridInertia, 1.0f, 1.0f, 1.0f, settings.curveInertia,
                                       settings.lineCurvature};
    // The tolerance is the square of the misfit, so 0.5 is stored as 0.25.
    in.relaxTolerance = settings.misfit * settings.misfit;
    return in;
}

// Accepts the divisors of 7680: 6 passes because 15360 is a multiple of 12, while 7 fails because
// 15360 leaves 2 when divided by 14. The range tests come first so that 2 * m is neither zero nor
// overflowing when the remainder is taken.
const char16_t* MultiplierProblem(int32_t m) noexcept
{
    return m < 1 || m > 7680 || 15360 % (2 * m) != 0 ? u"Множитель сетки должен делить 7680." : nullptr;
}

namespace {

// Searches the members in order, entering each nested package as it comes, and returns the message
// for the first point outside the cube, or null.
const char16_t* PointProblem(const CubeDomain& d, const NestedPackage& p) noexcept
{
    for (const PackageItem& item : p.members) {
        if (const NestedPackage* n = item.Nested()) {
            if (const char16_t* problem = PointProblem(d, *n))
                return problem;
            continue;
        }
        const PackageSurface* s = item.Surface();
        if (!s)
            continue;
        for (const SurfaceLayer& layer : s->layers)
            if (const auto* values = dynamic_cast<const ValueLayerData*>(layer.record.get()))
                for (const PackageModel::ValuePoint& pt : values->points) {
                    // Points on the cube's faces are allowed. Written as a negated "inside" test
                    // so that a NaN coordinate, which fails every comparison, counts as outside.
                    if (!(pt.x >= d.x0 && pt.x <= d.x1 && pt.y >= d.y0 && pt.y <= d.y1))
                        return u"Точка слоя отметок лежит вне куба.";
                    if (!(pt.value >= d.z0 && pt.value <= d.z1))
                        return u"Отметка точки лежит вне диапазона Z куба.";
                }
    }
    return nullptr;
}

} // namespace

// The box is tested first because the points are then measured against its bounds. The answer is a
// string literal or null, so there is nothing to free.
const char16_t* InputProblem(const CubeDomain& d, const NestedPackage& root, const Package3DSettings& settings) noexcept
{
    if (const char16_t* box = Box3D::BoxProblem(d))
        return box;
    if (const char16_t* multiplier = MultiplierProblem(settings.multiplier))
        return multiplier;
    return PointProblem(d, root);
}

namespace {

// False for a NaN or an infinity in any position.
bool Finite(std::initializer_list<float> values) noexcept
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

constexpr char16_t kNotFinite[] = u"Параметры расчёта должны быть конечными числами.";

// The level's problem, its links checked against the levels around it:
// `outer[d]` the surface flags of the package d levels out (0 the own).
const char16_t* LevelProblem(const PackageLevelRecord& level, std::vector<const PackageLevelRecord*>& outer,
                             int32_t& surfaces)
{
    if (!Finite({level.weights[0], level.weights[1], level.weights[2], level.weights[3], level.weight,
                 level.anisotropy[0], level.anisotropy[1], level.tolerance}))
        return kNotFinite;
    // The limit applies to the surfaces standing directly in this package, while the running total
    // also takes in those of nested packages.
    int32_t own = 0;
    for (const EngineMember& m : level.members)
        own += m.kind == kEngineSurface ? 1 : 0;
    if (own > kMaxLevelSurfaces)
        return u"В одном пакете может быть не больше 31 поверхности.";
    surfaces += own;
    // Putting the level in front makes link depth 0 mean this package and 1 the one around it.
    // From here on there must be no early return, or the erase at the end would be skipped and the
    // caller's depths would be off by one.
    outer.insert(outer.begin(), &level);
    // A link with level 1 and member 2 inside a nested package means the third member of the
    // package around it. That member must exist and be a surface; a stratum or a nested package at
    // that index is refused.
    auto isSurface = [&](int32_t depth, int32_t index) {
        if (depth < 0 || size_t(depth) >= outer.size())
            return false;
        const std::vector<EngineMember>& members = outer[size_t(depth)]->members;
        return index >= 0 && size_t(index) < members.size() && members[size_t(index)].kind == kEngineSurface;
    };
    const char16_t* problem = nullptr;
    for (const EngineMember& m : level.members) {
        switch (m.kind) {
        case kEngineSurface: {
            const EngineSurface& e = m.surface;
            if (!Finite({e.prevWeight, e.weight, e.nextWeight, e.prevOffset, e.nextOffset}))
                problem = kNotFinite;
            // The tests on problem keep the first message found from being replaced by a later
            // one.
            for (const auto& layer : e.layers)
                for (const InProcess::DepthValuePoint& p : layer)
                    if (!problem && !Finite({p.x, p.y, p.z, p.value, p.weight}))
                        problem = u"Координаты и отметки точек должны быть конечными числами.";
            for (const InProcess::PackageSimilarityLink& link : e.links) {
                if (!problem && !isSurface(link.level, link.member))
                    problem = u"Подобие указывает не на поверхность пакета.";
                if (!problem && !Finite({link.weight}))
                    problem = kNotFinite;
            }
            break;
        }
        case kEnginePlainStratum:
            break;
        case kEngineDataStratum:
            if (m.depthCells < 1 || m.depthCells > kMaxDataStratumCells)
                problem = u"Число ячеек по глубине должно быть от 1 до 100.";
            break;
        case kEngineNested:
            // The nested level sees the same chain of enclosing levels, so its links can reach
            // outwards.
            problem = m.nested ? LevelProblem(*m.nested, outer, surfaces) : u"Вложенный пакет пуст.";
            break;
        default:
            problem = u"Неизвестный элемент пакета.";
        }
        // The breaks above leave only the switch; this one leaves the loop, so that the chain is
        // restored before the problem is returned.
        if (problem)
            break;
    }
    outer.erase(outer.begin());
    return problem;
}

} // namespace

std::u16string Package3DJobInput::Check() const
{
    // Puts the engine-ordered box back into CubeDomain's order so that the cube's own rules can be
    // applied to it.
    const CubeDomain d{columns, rows, box[0], box[1], box[3], box[4], box[2], box[5]};
    if (const char16_t* problem = Box3D::BoxProblem(d))
        return problem;
    if (!Finite({box[0], box[1], box[2], box[3], box[4], box[5], fitWeights[0], fitWeights[1], fitWeights[2],
                 fitWeights[3], dataWeight, transformWeight, gridX0, gridY0, gridStep, gridAngle, gridBox[0],
                 gridBox[1], gridBox[2], gridBox[3], relax.anchor, relax.unused, relax.curlWeight, relax.divWeight,
                 relax.traceAnchor, relax.traceWeight, relaxTolerance}))
        return kNotFinite;
    // Comes before the loop, which reads faultWeights by the fault's index.
    if (faults.size() != faultWeights.size())
        return u"У каждого разлома должен быть свой вес.";
    for (size_t f = 0; f < faults.size(); ++f) {
        if (!Finite({faultWeights[f]}))
            return kNotFinite;
        for (const FaultQuad& q : faults[f])
            if (!Finite({q.a0.x, q.a0.y, q.b0.x, q.b0.y, q.b1.x, q.b1.y, q.a1.x, q.a1.y}))
                return u"Координаты разломов должны быть конечными числами.";
    }
    if (gridRows < 1 || gridColumns < 1 || !(gridStep > 0.0f) || !(gridBox[0] < gridBox[2]) ||
        !(gridBox[1] < gridBox[3]))
        return u"Сетка сплайна должна иметь хотя бы одну ячейку и положительный шаг.";
    // The window's high ends may equal the grid's size but must exceed the low ends: on 10 rows,
    // margins of 5 and 5 give 5 and 5 and are refused.
    if (window[0] < 0 || window[1] < 0 || window[2] > gridRows || window[3] > gridColumns ||
        window[0] >= window[2] || window[1] >= window[3])
        return u"Отступы сетки не оставляют ни одной ячейки.";
    if (const char16_t* problem = MultiplierProblem(multiplier))
        return problem;
    // Starts empty, because each level adds itself to the chain.
    std::vector<const PackageLevelRecord*> outer;
    int32_t surfaces = 0;
    if (const char16_t* problem = LevelProblem(root, outer, surfaces))
        return problem;
    // Surfaces at any depth count, so a root holding only a nested package passes if that package
    // has a surface.
    if (surfaces == 0)
        return u"В пакете нет ни одной поверхности: вычислять нечего.";
    return {};
}

// ---------------------------------------------------------------------------
// The engine's record

struct PackageInputView::Store {
    std::vector<InProcess::FaultLine> lines;
    // The engine's record holds raw pointers to the elements of these containers. A deque keeps
    // its elements in place when more are added at its end; a vector would move them and leave
    // those pointers dangling.
    std::deque<InProcess::SurfacePackageSpec> levels;
    std::deque<std::vector<InProcess::PackageMemberSpec>> members;
    std::deque<InProcess::PackageSurfaceSpec> surfaces;
    std::deque<std::vector<KVS::Array<InProcess::DepthValuePoint>>> layers;
    std::deque<InProcess::LayeredInterlayerSpec> layered;
};

PackageInputView::PackageInputView() : keep(std::make_unique<Store>()) {}

PackageInputView::~PackageInputView()
{
    // The fault lines point into the job input; only the array is ours.
    in.settings.faultLines = KVS::DynArray<InProcess::FaultLine>{};
}

namespace {

// Borrows the vector's buffer without copying. The vector must outlive the view and must not grow
// afterwards; the const_cast is there only because the engine's array type has no const form of
// its pointer.
template <class T>
KVS::Array<T> View(const std::vector<T>& v)
{
    return KVS::Array<T>{const_cast<T*>(v.data()), static_cast<int32_t>(v.size())};
}

// Writes one level into spec, parking everything the engine reaches by pointer in keep and calling
// itself for nested packages. Members come out in the input's order, which the links' indexes
// depend on.
void MakeLevel(const PackageLevelRecord& level, InProcess::SurfacePackageSpec& spec, PackageInputView::Store& keep)
{
    std::copy(level.weights, level.weights + 4, spec.weights);
    spec.curvatureScale = level.weight;
    spec.anisotropyU = level.anisotropy[0];
    spec.anisotropyV = level.anisotropy[1];
    spec.limitTolerance = level.tolerance;
    spec.clampToLimits = level.flag;
    std::vector<InProcess::PackageMemberSpec>& members = keep.members.emplace_back();
    for (const EngineMember& m : level.members) {
        switch (m.kind) {
        case kEngineSurface: {
            const EngineSurface& e = m.surface;
            auto& layers = keep.layers.emplace_back();
            for (const auto& pts : e.layers)
                layers.push_back(View(pts));
            InProcess::PackageSurfaceSpec& s = keep.surfaces.emplace_back();
            // Taken only after the last layer was added, since growth could have moved the buffer.
            s.layers = View(layers);
            s.similarityPrev = e.prevWeight;
            s.weight = e.weight;
            s.similarityNext = e.nextWeight;
            s.unconformPrev = e.prevUnconformity;
            s.unconformNext = e.nextUnconformity;
            s.offsetPrev = e.prevOffset;
            s.offsetNext = e.nextOffset;
            // Links, like the points of the layers, stay in the job input and are only pointed at.
            s.links = View(e.links);
            members.push_back({InProcess::kPackageSurface, &s});
            break;
        }
        case kEnginePlainStratum:
            members.push_back({InProcess::kPackageInterlayer, nullptr});
            break;
        case kEngineDataStratum:
            keep.layered.push_back({1, m.depthCells});
            members.push_back({InProcess::kPackageLayeredInterlayer, &keep.layered.back()});
            break;
        case kEngineNested: {
            // Check reports a missing nested level as a message; here it ends the build with an
            // exception.
            if (!m.nested)
                throw KVS::EInternal();
            // The reference stays valid although the call below may add further levels to the same
            // deque.
            InProcess::SurfacePackageSpec& inner = keep.levels.emplace_back();
            MakeLevel(*m.nested, inner, keep);
            members.push_back({InProcess::kPackageNested, &inner});
            break;
        }
        default:
            throw KVS::EInternal();
        }
    }
    // The view is made last, when the member list has reached its final size and its buffer no
    // longer moves.
    spec.members = View(members);
}

} // namespace

// Fills out from empty, so nothing of an earlier filling remains. Scalars are copied, while
// panels, fault weights, points and links are borrowed from input, which therefore has to outlive
// out.
void MakePackageInput(const Package3DJobInput& input, PackageInputView& out)
{
    InProcess::SurfacePackageInput& in = out.in;
    in = InProcess::SurfacePackageInput{};
    *out.keep = PackageInputView::Store{};
    in.settings.rows = input.rows;
    in.settings.cols = input.columns;
    std::copy(input.box, input.box + 6, in.settings.box);
    std::copy(input.fitWeights, input.fitWeights + 4, in.settings.fitWeights);
    in.settings.dataWeight = input.dataWeight;
    in.settings.curlDivFactor = input.transformWeight;
    in.settings.noGradient = input.fixBorders;
    for (const std::vector<FaultQuad>& f : input.faults)
        out.keep->lines.push_back(
            InProcess::FaultLine{const_cast<FaultQuad*>(f.data()), static_cast<int32_t>(f.size())});
    // The array of lines is handed over after its last append, for its buffer may move while it
    // grows.
    const int32_t n = static_cast<int32_t>(out.keep->lines.size());
    in.settings.faultLines = KVS::DynArray<InProcess::FaultLine>{out.keep->lines.data(), n, n};
    in.faultWeights = View(input.faultWeights);
    in.angle = input.gridAngle;
    MakeLevel(input.root, in.package, *out.keep);
    in.cellCounts = CellPair{input.gridRows, input.gridColumns};
    in.rect = InProcess::GridRect{input.gridBox[0], input.gridBox[1], input.gridBox[2], input.gridBox[3]};
    in.windowLow = CellPair{input.window[0], input.window[1]};
    in.windowHigh = CellPair{input.window[2], input.window[3]};
}

// ---------------------------------------------------------------------------
// The run

namespace {

// Releases the engine's package on every way out of the run, including an exception thrown halfway
// through the build or the meshes.
struct PackageHolder {
    InProcess::SurfacePackage p{};
    ~PackageHolder() { InProcess::SurfacePackage::ReleaseShared(p); }
};

// Frees a mesh array the engine allocated, even if copying it into the results throws.
template <class T>
struct ArrayHolder {
    KVS::Array<T> a{};
    ~ArrayHolder() { KVS::MemFree(a.items); }
};

// Flattens the engine's three-level grid into one vector with the column running fastest, so cell
// [k][r][c] lands at (k * R + r) * C + c: with L 2, R 3 and C 4, cell [1][2][3] is number 23, the
// last of 24.
template <class Hex>
HexBlock<Hex> BlockOf(const InProcess::LayerHexGridT<Hex>& g)
{
    HexBlock<Hex> b;
    b.L = g.L;
    b.R = g.R;
    b.C = g.C;
    b.cells.reserve(size_t(g.L) * size_t(g.R) * size_t(g.C));
    for (int32_t k = 0; k < g.L; ++k)
        for (int32_t r = 0; r < g.R; ++r)
            for (int32_t c = 0; c < g.C; ++c)
                b.cells.push_back(g.items[k][r][c]);
    return b;
}

// Turns each member's result into meshes, sorted into one list per kind. Nested packages append to
// the same lists, so the output follows the order of the walk and no longer shows the nesting.
void BuildMeshes(const InProcess::PackageResultList* list, const Package3DJobInput& input, Package3DResults& out)
{
    if (!list)
        return;
    const int32_t a = input.multiplier;
    for (int32_t i = 0; i < list->count; ++i) {
        const InProcess::PackageMemberResult& e = list->items[i];
        // A member without a result adds nothing, so positions in the output lists cannot be used
        // as member indexes.
        if (!e.record)
            continue;
        switch (e.kind) {
        case InProcess::kPackageSurface: {
            const auto& s = *static_cast<const InProcess::FittedFaultSurface*>(e.record);
            ArrayHolder<InProcess::DisplayTriangle> t;
            t.a = InProcess::BuildSurfaceDisplayMesh(s, a);
            // If no array came back, the count is taken as 0 and an empty mesh is stored. Each
            // surface thus adds one entry here and one to surfaceLines, and equal indexes belong
            // to the same surface.
            out.surfaces.emplace_back(t.a.items, t.a.items + (t.a.items ? t.a.count : 0));
            ArrayHolder<InProcess::MeshQuad> q;
            InProcess::BuildSurfaceQuadList(s, q.a, a, input.relax, input.relaxTolerance);
            out.surfaceLines.emplace_back(q.a.items, q.a.items + (q.a.items ? q.a.count : 0));
            break;
        }
        case InProcess::kPackageInterlayer: {
            InProcess::LayerHexGrid g;
            InProcess::BuildInterlayerVolumeMesh(*static_cast<const InProcess::InterlayerResult*>(e.record), g,
                                                 kPlainStratumLevels, a, input.relax, input.relaxTolerance);
            out.plainStrata.push_back(BlockOf(g));
            break;
        }
        case InProcess::kPackageLayeredInterlayer: {
            InProcess::LayerHexGridA g;
            InProcess::BuildLayeredInterlayerVolumeMesh(*static_cast<const InProcess::LayeredInterlayerResult*>(e.record),
                                                        g, kDataStratumLevels, a, input.relax, input.relaxTolerance);
            out.dataStrata.push_back(BlockOf(g));
            break;
        }
        case InProcess::kPackageNested:
            BuildMeshes(static_cast<const InProcess::SurfacePackage*>(e.record)->results, input, out);
            break;
        default:
            throw KVS::EInternal();
        }
    }
}

} // namespace

// Converts the input, runs the engine and collects the meshes. The view is declared before the
// package, so it is destroyed after it, and the borrowed memory is still there while the package
// is released.
void RunPackage3D(const Package3DJobInput& input, StageProgress& progress, Package3DResults& out)
{
    PackageInputView view;
    MakePackageInput(input, view);
    PackageHolder package;
    ShareStageProgress bar(progress, 0.0, kCalcBarRange);
    InProcess::BuildSurfacePackage(package.p, view.in, bar);
    // Results are gathered aside and moved over at the very end, so an exception leaves the
    // caller's earlier results untouched.
    Package3DResults built;
    // Without a fit, the space keeps its default state and the meshes are still collected.
    if (package.p.fit)
        built.space = Box3D::FaultSpaceOf(*package.p.fit, true);
    BuildMeshes(package.p.results, input, built);
    out = std::move(built);
}

} // namespace Package3D
