/*
 * Turns the editable package tree into the flat task record, and supplies the small values and
 * captions its pages need. BuildTaskInput fills in the grid and an unbounded outer level, then
 * Builder walks the tree: Level resolves each package's weights and anisotropy from the settings
 * of the package around it, and Members appends surfaces, interlayers and nested packages in list
 * order. Each block joins its parent as soon as it is allocated, so one guard on the whole record
 * can free a half-built tree when a later step throws.
 */
#include "workspaces/package/PackageModel.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "project/TemplateStore.h"
#include "workspaces/records/FieldRecords.h"

namespace Package {

PackageItem MakeInterlayer() { return PackageItem::Of(std::make_unique<Interlayer>()); }

ValueLayerData NewValuesLayer()
{
    ValueLayerData layer;
    layer.name = u"значения в точках";
    return layer;
}

// The name gets what the fixed text leaves of kCaptionLimit. For weight 1 the head takes 12
// characters and the tail 16, so 191 - 12 - 16 = 163 remain; a name of 164 or more keeps its first
// 162 and gains the ellipsis.
std::u16string SimilarityCaption(std::u16string_view name, float weight)
{
    // The weight is formatted first, into a buffer that holds any float, so
    // that only the name ever has to give way.
    char number[64];
    const int n = std::snprintf(number, sizeof number, "%.4f", static_cast<double>(weight));
    std::u16string tail = u"' с весом ";
    for (int i = 0; i < n && i < static_cast<int>(sizeof number) - 1; ++i)
        tail.push_back(static_cast<char16_t>(number[i]));
    const std::u16string head = u"подобие на '";
    // This cannot wrap below zero: even the largest float prints in 45 characters with its sign,
    // which leaves the name well over 100.
    const size_t room = kCaptionLimit - head.size() - tail.size();
    std::u16string caption = head;
    if (name.size() <= room) {
        caption.append(name);
    } else {
        caption.append(name.substr(0, room - 1));
        caption.push_back(u'…');
    }
    return caption + tail;
}

// Gathers the four fields the pages edit, in the order SurfaceParams declares them; SetParams
// writes the same four back, so a field added to one must be added to the other.
SurfaceParams ParamsOf(const NestedPackage& package)
{
    return SurfaceParams{package.templateName, package.templateWeight, package.anisotropyAngle,
                         package.anisotropyCoefficient};
}

void SetParams(NestedPackage& package, const SurfaceParams& params)
{
    package.templateName = params.templateName;
    package.templateWeight = params.weight;
    package.anisotropyAngle = params.angle;
    package.anisotropyCoefficient = params.power;
}

// ---------------------------------------------------------------------------
// The task record

namespace {

struct Builder {
    const TemplateStore& store;
    float step;

    PackageInputF Level(const NestedPackage& level, const PackageInputF& outer) const
    {
        const SurfaceParams p = ParamsOf(level);
        // Bounds, precision and the other engine settings pass down by this copy. The member list
        // must not: the outer level may already hold members, and a shared array would end up with
        // two owners.
        PackageInputF node = outer;
        node.members = {};
        // No stored template has a longer name; one this long was never chosen.
        if (p.templateName.size() > static_cast<size_t>(TemplateStore::kNameLimit))
            throw KVS::EOverflow();
        const TemplateWeights w = FieldRecords::ResolveTemplateWeights(store, p.templateName.c_str(), p.weight, step);
        node.weights = SurfaceWeightsT<float>{w.ws, w.wg, w.wd, w.wp};
        // Degrees to radians. The anisotropy is stored as a vector of length power: an angle of 90
        // with power 2 gives about (0, 2).
        const float a = p.angle * 0.017453294f;
        node.anisotropy = AnisotropyT<float>{p.power * std::cos(a), p.power * std::sin(a)};
        return node;
    }

    // Appends the member, or frees it when the append fails.
    static void Append(PackageInputF& node, PackageMemberInput member)
    {
        // Until the append succeeds the payload belongs to nobody else, so the guard frees it on a
        // throw; afterwards the node owns it.
        KVS::ScopeGuard dropMember([&] { FreePackageMember<float>(member); });
        KVS::Append(node.members, member);
        dropMember.Dismiss();
    }

    static void AddSurface(PackageInputF& node, const PackageSurface& s)
    {
        auto* in = static_cast<PackageSurfaceInputF*>(KVS::MemAllocZeroed(1, sizeof(PackageSurfaceInputF)));
        in->prevSimilarityWeight = s.prevWeight;
        in->independenceWeight = s.independenceWeight;
        in->nextSimilarityWeight = s.nextWeight;
        in->prevDisagreement = s.prevUnconformity;
        in->nextDisagreement = s.nextUnconformity;
        in->prevOffset = s.prevOffset;
        in->nextOffset = s.nextOffset;
        // The surface joins the tree before its layers are filled, so a throw below leaves it to
        // the record's guard. The pointer stays good while the member list grows, because the list
        // holds only the pointer.
        Append(node, PackageMemberInput{kPackageMemberSurface, in});
        for (const SurfaceLayer& layer : s.layers) {
            if (const ValueLayerData* values = layer.Values()) {
                const ValueLayerData& v = *values;
                // The record counts points in int32, so the size is checked before it is narrowed.
                if (v.points.size() > static_cast<size_t>(INT32_MAX))
                    throw KVS::EOverflow();
                PackageSurfaceInputF::ValueLayer points{};
                points.count = static_cast<int32_t>(v.points.size());
                points.items = KVS::AllocBlock<ValuePointT<float>>(points.count);
                // The record has no weight per layer: the layer's weight and exact flag are
                // repeated in every one of its points.
                for (int32_t i = 0; i < points.count; ++i)
                    points.items[i] = ValuePointT<float>{v.points[size_t(i)].x, v.points[size_t(i)].y,
                                                         v.points[size_t(i)].value, v.weight, v.exact};
                KVS::ScopeGuard dropPoints([&] { KVS::MemFree(points.items); });
                KVS::Append(in->valueLayers, points);
                dropPoints.Dismiss();
            } else if (const SimilarityLink* l = layer.Similarity()) {
                KVS::Append(in->similarityLinks, SimilarityLinkF{l->level, l->target, l->weight});
            }
        }
    }

    void Members(PackageInputF& node, const NestedPackage& package) const
    {
        for (const PackageItem& item : package.members) {
            switch (item.kind) {
            case kSurfaceMember:
                if (item.surface)
                    AddSurface(node, *item.surface);
                break;
            case kStratumMember: {
                // The payload is a single integer 1; nothing of the item's own record goes into
                // the task.
                auto* one = static_cast<int32_t*>(KVS::MemAlloc(sizeof(int32_t)));
                *one = 1;
                Append(node, PackageMemberInput{kPackageMemberInterlayer, one});
                break;
            }
            case kNestedMember:
                if (item.nested) {
                    // The level first: a template that cannot be resolved
                    // throws before anything is allocated.
                    const PackageInputF level = Level(*item.nested, node);
                    auto* in = static_cast<PackageInputF*>(KVS::MemAllocZeroed(1, sizeof(PackageInputF)));
                    *in = level;
                    // Linked before the recursion, so that whatever the inner members allocate can
                    // already be reached from the record if one of them throws.
                    Append(node, PackageMemberInput{kPackageMemberNested, in});
                    Members(*in, *item.nested);
                }
                break;
            }
        }
    }
};

} // namespace

void BuildTaskInput(const CellsInfo& cells, const NestedPackage& root, const std::vector<Rift>& rifts,
                    const TemplateStore& store, const BuildOptions& options, RiftPackageInputF& record)
{
    record = RiftPackageInputF{};
    KVS::ScopeGuard destroyOnFailure([&] { RiftPackageInputF::DestroyMembers(&record); });
    // The step comes from the X extent alone: 0 to 1000 over 50 cells gives 20. The caller must
    // pass a nonzero cellsX.
    const float step = (cells.maxX - cells.minX) / static_cast<float>(cells.cellsX);
    record.origin = {cells.minX, cells.minY};
    record.cellStep = step;
    record.angle = 0.0f;
    record.windowLow = record.secondWindowLow = CellPair{0, 0};
    // Both windows cover the whole grid, with the Y count first in the pair.
    record.windowHigh = record.secondWindowHigh = CellPair{cells.cellsY, cells.cellsX};
    // A level that exists only to be copied: the root and, through it, every nested package
    // inherit these bounds and settings.
    PackageInputF outer{};
    outer.lowerBound = -std::numeric_limits<float>::infinity();
    outer.upperBound = std::numeric_limits<float>::infinity();
    outer.constraintPrecision = 0.001f;
    outer.cutExcess = 0;
    outer.useAvx = options.useAvx ? 1 : 0;
    const Builder builder{store, step};
    record.rootPackage = builder.Level(root, outer);
    builder.Members(record.rootPackage, root);
    for (const Rift& rift : rifts) {
        // The weights and the rifts are parallel lists: entry i of one belongs to entry i of the
        // other, so a rift without segments still gets an entry in both.
        KVS::Append(record.coherenceWeights, rift.coherence);
        if (rift.segments.size() > static_cast<size_t>(INT32_MAX))
            throw KVS::EOverflow();
        RiftPackageInputF::Rift copy{};
        copy.count = static_cast<int32_t>(rift.segments.size());
        copy.items = KVS::AllocBlock<RiftSegmentF>(copy.count);
        for (int32_t i = 0; i < copy.count; ++i)
            copy.items[i] = rift.segments[size_t(i)];
        KVS::ScopeGuard dropCopy([&] { KVS::MemFree(copy.items); });
        KVS::Append(record.rifts, copy);
        dropCopy.Dismiss();
    }
    destroyOnFailure.Dismiss();
}

} // namespace Package
