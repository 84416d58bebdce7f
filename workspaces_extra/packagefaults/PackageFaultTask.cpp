/*
 * Turns the workspace's package tree into the engine's input, runs the engine on it and brings the
 * results back. WholeGridBase cuts the grid's cells by the fault networks, BuildPackageDefinition
 * lays the tree over that base member by member, and SolvePackage computes a field from the
 * definition. Field and tree are matched by member index alone, so the tree must keep its shape
 * from the building of the definition until TakeStratumResults has copied the strata back. Display
 * meshes come from the field without the tree.
 */
#include "workspaces_extra/packagefaults/PackageFaultTask.h"

#include <climits>
#include <cmath>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/problems/ApproximatePackage.h"
#include "engine_gen1/problems/StratumMeshes.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "engine_gen1/problems/SurfaceMeshes.h"

namespace PackageFaults {

namespace {

using namespace TSRO;

// The incidence and pieces blocks while the base is being made; the base
// takes references of its own.
struct SharedBlocks {
    KVG::FaultCellIncidence* incidence = nullptr;
    KVG::FaultCellPieces* pieces = nullptr;
    SharedBlocks()
    {
        // release() leaves the block's reference in the raw pointer, for the destructor to drop.
        incidence = KVS::MakeOwned<KVG::FaultCellIncidence>().release();
        try {
            pieces = KVS::MakeOwned<KVG::FaultCellPieces>().release();
        } catch (...) {
            // The destructor does not run when the constructor throws, so the first block must be
            // let go here.
            KVG::FaultCellIncidence::Release(incidence);
            throw;
        }
    }
    ~SharedBlocks()
    {
        KVG::FaultCellPieces::Release(pieces);
        KVG::FaultCellIncidence::Release(incidence);
    }
};

// Shows the rings of a pinch-out link to AreaLayerToGrid2. It holds the link by reference, so the
// link must outlive it. Weight and flag are constant because AddPinchOut takes nothing but the
// triangles from the converted layer.
class RingSource final : public KVG::AreaLayerSource {
public:
    explicit RingSource(const PinchOutLink& link) : link_(link)
    {
        // Sizes are checked once here, so the narrowing to int32_t in RingCount cannot wrap.
        if (link.rings.size() > size_t(INT32_MAX))
            throw KVS::EOverflow();
        for (const PackageModel::Ring& r : link.rings)
            if (r.size() > size_t(INT32_MAX))
                throw KVS::EOverflow();
    }
    int32_t RingCount() const override { return int32_t(link_.rings.size()); }
    int32_t VertexCount(int32_t ring) const override { return link_.RingLength(ring); }
    KVG::WorldPoint2F Vertex(int32_t ring, int32_t j) const override
    {
        const PackageModel::AreaPoint p = link_.RingPoint(ring, j);
        return {p.x, p.y};
    }
    float Weight() const override { return 0.0f; }
    uint8_t Flag() const override { return 0; }

private:
    const PinchOutLink& link_;
};

// Converts the marks to the grid and hands the result to the member. After a successful append the
// member's array owns the converted data, so it is released here only when the append fails.
void AddValueLayer(TsroPackageSurface& member, const KVG::TsroGridMetricHolder& metric, const ZValueLayer& layer)
{
    KVG::GridValueLayer converted;
    KVG::PointLayerToGrid2(converted, metric, FaultPanels::ZValueLayerSource(layer));
    try {
        KVS::Append(member.valueLayers, converted);
    } catch (...) {
        converted.Release();
        throw;
    }
}

// Works as AddValueLayer does: the converted triangles belong to the member once appended, and are
// released here only on failure. The target is carried over unchanged from the link.
void AddPinchOut(TsroPackageSurface& member, const KVG::TsroGridMetricHolder& metric, const PinchOutLink& link)
{
    KVG::GridAreaWeightLayer area;
    KVG::AreaLayerToGrid2(area, metric, RingSource(link));
    PinchOutArea entry;
    entry.triangles = area.triangles;
    entry.target = link.target;
    try {
        KVS::Append(member.pinchOuts, entry);
    } catch (...) {
        entry.Release();
        throw;
    }
}

// Returns the new member's index in the definition, which is what LayerTarget needs to find it
// again. FillTsroPackage and MeanPointSpacing share it, so both describe a surface to the engine
// in the same way.
int32_t AddSurfaceMember(TsroPackage& definition, const PackageSurface& s)
{
    return definition.AddSurface(s.prevWeight, s.independenceWeight, s.nextWeight, s.prevUnconformity ? 1 : 0,
                                 s.nextUnconformity ? 1 : 0, s.prevOffset, s.nextOffset);
}

// The member a layer goes to; it must be the surface just added.
TsroPackageSurface& LayerTarget(const TsroPackage& definition, int32_t index)
{
    if (definition.KindAt(index) != kPackageSurface)
        throw KVS::EInternal();
    return definition.SurfaceAt(index);
}

// Null for an empty entry; otherwise a separate stratum object, so the tree holds no pointer into
// the field.
KVS::Owned<TsroStratum> CopyStratum(const TsroPackageField& field, int32_t index)
{
    if (field.KindAt(index) == kPackageEmpty)
        return nullptr;
    return KVS::MakeOwned<TsroStratum>(field.StratumAt(index));
}

// Whether the computed tree has the definition tree's shape (an empty entry
// stands for a stratum that had no surface on one side).
void CheckShape(const NestedPackage& package, const TsroPackageField& field)
{
    if (field.MemberCount() != int32_t(package.members.size()))
        throw KVS::EInternal();
    for (int32_t m = 0; m < field.MemberCount(); ++m) {
        const PackageItem& item = package.members[size_t(m)];
        const int32_t kind = item.kind, computed = field.KindAt(m);
        // The kind and the content of an item must agree, because TakeChecked goes by the content
        // while the comparison below goes by the kind.
        if ((kind == kSurfaceMember && !item.Surface()) || (kind == kStratumMember && !StratumOf(item)) ||
            (kind == kNestedMember && !item.Nested()))
            throw KVS::EInternal();
        if (kind == kStratumMember && computed == kPackageEmpty)
            continue;
        // Compares the numbers directly, so the tree's member kinds and the engine's must keep
        // equal values. A surface, stratum, surface tree passes against surface, empty, surface,
        // but not against surface, surface, stratum.
        if (computed != kind)
            throw KVS::EInternal();
        if (kind == kNestedMember)
            CheckShape(*package.members[size_t(m)].Nested(), field.NestedAt(m));
    }
}

// Checks nothing itself and relies on CheckShape having passed for the whole tree. An empty entry
// sets the stratum's result to null, so an earlier result does not linger.
void TakeChecked(NestedPackage& package, const TsroPackageField& field)
{
    for (int32_t m = 0; m < field.MemberCount(); ++m) {
        const PackageItem& item = package.members[size_t(m)];
        if (FaultStratum* s = StratumOf(item))
            s->computed = CopyStratum(field, m);
        else if (NestedPackage* n = item.Nested())
            TakeChecked(*n, field.NestedAt(m));
    }
}

// Walks the field depth first and puts the meshes of nested packages into the same two flat lists,
// so the lists follow tree order but do not tell which package a mesh came from.
void AppendMeshes(const TsroPackageField& field, PackageMeshes& out, const KVG::VolumeRelaxationControl& control)
{
    for (int32_t m = 0; m < field.MemberCount(); ++m) {
        // Asked before each member, so a stop takes effect between meshes at the latest; the
        // reported position stays at 0.5 throughout.
        if (control.progress)
            StopIfAsked(*control.progress, 0.5);
        switch (field.KindAt(m)) {
        case kPackageSurface: {
            auto mesh = std::make_unique<KVG::TsroTriMesh>();
            TSRO::TessellateFieldWithFaults(field.SurfaceAt(m), *mesh, 2, nullptr);
            out.surfaces.push_back(std::move(mesh));
            break;
        }
        case kPackageStratum: {
            auto record = std::make_unique<VolumeMeshRecord>();
            TSRO::BuildVolumeMesh(field.StratumAt(m), record->mesh, 4, 2, control);
            out.volumes.push_back(std::move(record));
            break;
        }
        case kPackageNested:
            AppendMeshes(field.NestedAt(m), out, control);
            break;
        default:
            break;
        }
    }
}

} // namespace

// A true answer from Report means stop. The exception carries that out through however many levels
// of recursion are open.
void StopIfAsked(StageProgress& progress, double position)
{
    if (progress.Report(position))
        throw GTSR::Exeptions::EAborted();
}

// The part covers the cells from {0, 0} up to but not including the counts: 10 rows and 20 columns
// give {0, 0} to {10, 20}. A missing metric or a grid without cells throws EInvalidSubrange.
TsroSurfacePart WholeGridBase(const KVG::TsroGridMetricHolder& metric,
                              const std::vector<KVG::FaultNetworkEntry>& networks)
{
    if (!metric)
        throw TSRO::GRID::EInvalidSubrange();
    const KVG::GridCounts counts = metric->Counts();
    if (counts.rows < 1 || counts.columns < 1)
        throw TSRO::GRID::EInvalidSubrange();
    // Keeps each count plus 2 within int32_t.
    if (counts.rows > INT32_MAX - 2 || counts.columns > INT32_MAX - 2)
        throw KVS::EOverflow();
    if (networks.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    const KVS::ArraySlice<const KVG::FaultNetworkEntry> slice{0, int32_t(networks.size()), networks.data()};
    SharedBlocks blocks;
    // Has to come before the pieces, which are built from the filled incidence block.
    KVG::BuildFaultCellIncidence(*blocks.incidence, *metric, slice);
    const KVG::GridCounts start{0, 0};
    KVG::BuildFaultCellPieces(
        *blocks.pieces, KVG::FaultSurfaceCells{start, counts, KVG::MakeScaledCellBox(start, counts), blocks.incidence},
        slice);
    return TsroSurfacePart(CellPair{0, 0}, CellPair{counts.rows, counts.columns}, blocks.incidence, blocks.pieces,
                           metric);
}

// The factor is pi / 180. An angle of 30 with power 2 gives about (1.732, 1.0); a power of 0 gives
// the zero vector whatever the angle.
AnisotropyVector AnisotropyOf(float angleDegrees, float power) noexcept
{
    const float a = angleDegrees * 0.017453294f;
    return AnisotropyVector{std::cos(a) * power, std::sin(a) * power};
}

// The weights are filled by position, so their order here must match the order TsroSurfaceWeights
// expects.
TsroSurfaceWeights TemplateWeights(const std::u16string& name) noexcept
{
    const FaultPanels::SurfaceTemplateWeights w = FaultPanels::SurfaceTemplateList::Program().WeightsFor(name);
    return TsroSurfaceWeights{
        {w.trend, w.surface, w.curvature, w.values, w.derivatives, w.secondDerivatives, w.faultAmplitude}};
}

// Adds exactly one engine member for each item, in tree order; CheckShape and TakeChecked later
// depend on that to pair them by index. An item that is neither surface nor stratum is taken as
// nested, and content that does not fit its kind throws EInternal.
void FillTsroPackage(TsroPackage& definition, const NestedPackage& package)
{
    for (const PackageItem& item : package.members) {
        if (item.kind == kSurfaceMember) {
            const PackageSurface* s = item.Surface();
            if (!s)
                throw KVS::EInternal();
            const int32_t index = AddSurfaceMember(definition, *s);
            for (const SurfaceLayer& layer : s->layers) {
                TsroPackageSurface& member = LayerTarget(definition, index);
                if (const ZValueLayer* z = ZLayerOf(layer)) {
                    AddValueLayer(member, definition.metric, *z);
                } else if (const SimilarityLink* link = layer.Similarity()) {
                    KVS::Append(member.similarities, TSRO::SimilarityLink{link->level, link->target, link->weight});
                } else if (const PinchOutLink* pinch = layer.PinchOut()) {
                    AddPinchOut(member, definition.metric, *pinch);
                } else {
                    throw KVS::EInternal();
                }
            }
        } else if (item.kind == kStratumMember) {
            definition.AddStratum();
        } else {
            const NestedPackage* n = item.Nested();
            if (!n)
                throw KVS::EInternal();
            TsroPackage& nested = definition.AddNestedPackage(TemplateWeights(n->templateName), n->templateWeight,
                                                              AnisotropyOf(n->anisotropyAngle, n->anisotropyCoefficient));
            // The nested package is filled completely before its next sibling is added, so the
            // reference is not used after a later addition to the parent.
            FillTsroPackage(nested, *n);
        }
    }
}

// The root takes its weights, balance and anisotropy from params, while each nested package takes
// them from its own record in FillTsroPackage.
KVS::Owned<TsroPackage> BuildPackageDefinition(const TsroSurfacePart& base, const NestedPackage& root,
                                               const PackageParams& params)
{
    auto definition = KVS::MakeOwned<TsroPackage>(base, TemplateWeights(params.templateName), params.balance,
                                                  AnisotropyOf(params.angle, params.power), 0.001f, 1);
    FillTsroPackage(*definition, root);
    return definition;
}

// Builds a throwaway definition holding just the package's direct surfaces and their Z-value
// layers; strata, nested packages and links are left out, and nothing is solved.
float MeanPointSpacing(const TsroSurfacePart& base, const NestedPackage& package, float angle, float power)
{
    const TsroSurfaceWeights zero{{0, 0, 0, 0, 0, 0, 0}};
    TsroPackage definition(base, zero, 0.0f, AnisotropyOf(angle, power), 0.0f, 0);
    for (const PackageItem& item : package.members) {
        const PackageSurface* s = item.Surface();
        if (!s)
            continue;
        // The index counts members of this definition, not of the tree: with a stratum first and a
        // surface second, the surface gets index 0.
        const int32_t index = AddSurfaceMember(definition, *s);
        for (const SurfaceLayer& layer : s->layers)
            if (const ZValueLayer* z = ZLayerOf(layer))
                AddValueLayer(LayerTarget(definition, index), definition.metric, *z);
    }
    return definition.MeanPointSpacing();
}

KVS::Owned<TsroPackageField> SolvePackage(const TsroPackage& definition, StageProgress& progress)
{
    auto field = KVS::MakeOwned<TsroPackageField>(definition);
    KVS::DynArray<TsroPackageField*> stack{};
    try {
        // The stack array is freed by hand on both paths. When the run throws, the field goes with
        // its owner and the caller gets no partial result.
        ApproximatePackage(*field, definition, stack, nullptr, 0.0f, nullptr, 0.0f, progress);
    } catch (...) {
        KVS::DynArrayFree(stack);
        throw;
    }
    KVS::DynArrayFree(stack);
    return field;
}

void BuildPackageDisplayMeshes(const TsroPackageField& field, PackageMeshes& out,
                               const KVG::VolumeRelaxationControl& control)
{
    // Collected aside and moved over at the end, so a stop or a failure leaves the caller's meshes
    // as they were.
    PackageMeshes made;
    AppendMeshes(field, made, control);
    out = std::move(made);
}

void TakeStratumResults(NestedPackage& root, const TsroPackageField& field)
{
    // The whole tree is checked before the first stratum is replaced, so a mismatch throws with
    // the old results still in place.
    CheckShape(root, field);
    TakeChecked(root, field);
}

// Lists every triple a < b < c, not a fan: n = 3 gives one triangle, n = 4 gives {0,1,2}, {0,1,3},
// {0,2,3} and {1,2,3}, and n below 3 gives none. The count is n(n-1)(n-2)/6, so it grows quickly
// with the corners.
std::vector<std::array<int32_t, 3>> FaceTriangleCorners(int32_t n)
{
    std::vector<std::array<int32_t, 3>> out;
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = a + 1; b < n; ++b)
            for (int32_t c = b + 1; c < n; ++c)
                out.push_back({a, b, c});
    return out;
}

// Rebuilds the volume cells of each cell part and turns their faces into world triangles. Nothing
// is merged, so a face present in two volume cells yields its triangles twice. A stratum without
// metric or pieces gives an empty list.
std::vector<WorldTriangle> StratumTriangles(const TsroStratum& stratum)
{
    std::vector<WorldTriangle> out;
    if (!stratum.metric || !stratum.pieces)
        return out;
    const KVG::TsroGridMetric& metric = *stratum.metric;
    const KVG::FaultCellPieces& pieces = *stratum.pieces;
    TSRO::VolumeCellList cells;
    for (int32_t i = stratum.cellLow.row; i < stratum.cellHigh.row; ++i)
        for (int32_t j = stratum.cellLow.col; j < stratum.cellHigh.col; ++j) {
            // The table starts at the stratum's low cell while i and j are grid indices: with
            // cellLow.row = 5, row 7 is read at 2. The pair is a half-open range of parts, so
            // equal ends mean no parts.
            const KVS::IntPair parts = pieces.cellParts.rows[i - stratum.cellLow.row][j - stratum.cellLow.col];
            for (int32_t p = parts.first; p < parts.second; ++p) {
                TSRO::BuildStratumCells(stratum, cells, CellPair{i, j}, p, 4, 2);
                for (int32_t c = 0; c < cells.Count(); ++c) {
                    const TSRO::VolumeCell& cell = cells[c];
                    for (int32_t f = 0; f < cell.faces.count; ++f) {
                        // A face is a half-open range into the cell's points: {4, 8} means four
                        // corners starting at point 4.
                        const KVS::IntPair face = cell.faces.items[f];
                        const KVG::IntPoint3* v = cell.points.items + face.first;
                        for (const auto& t : FaceTriangleCorners(face.second - face.first)) {
                            WorldTriangle w;
                            for (int k = 0; k < 3; ++k) {
                                const KVG::IntPoint3 q = v[t[size_t(k)]];
                                // The points are integers in the metric's fine units and become
                                // world coordinates only through ToWorld.
                                const KVG::WorldPoint3F world =
                                    metric.ToWorld(KVG::FinePoint3F{float(q.x), float(q.y), float(q.z)});
                                w.v[k][0] = world.x;
                                w.v[k][1] = world.y;
                                w.v[k][2] = world.z;
                            }
                            out.push_back(w);
                        }
                    }
                }
            }
        }
    return out;
}

} // namespace PackageFaults
