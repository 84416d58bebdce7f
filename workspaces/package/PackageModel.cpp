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

std::u16string CheckedName(std::u16string_view name)
{
    if (name.size() >= static_cast<size_t>(kNameLimit))
        throw KVS::EOverflow();
    return std::u16string(name);
}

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

std::u16string SurfaceLayer::Caption() const
{
    return kind == LayerKind::Values ? values.name : SimilarityCaption(similarity.name, similarity.weight);
}

// ---------------------------------------------------------------------------
// Items

PackageItem PackageItem::Of(PackageSurface s)
{
    PackageItem item{ItemKind::Surface, {}, {}, {}};
    item.surface = std::make_unique<PackageSurface>(std::move(s));
    return item;
}

PackageItem PackageItem::Of(Interlayer i)
{
    PackageItem item{ItemKind::Interlayer, {}, {}, {}};
    item.interlayer = std::make_unique<Interlayer>(std::move(i));
    return item;
}

PackageItem PackageItem::Of(NestedPackage p)
{
    PackageItem item{ItemKind::Nested, {}, {}, {}};
    item.nested = std::make_unique<NestedPackage>(std::move(p));
    return item;
}

const std::u16string& PackageItem::Name() const
{
    static const std::u16string empty;
    switch (kind) {
    case ItemKind::Surface:
        return surface ? surface->name : empty;
    case ItemKind::Interlayer:
        return interlayer ? interlayer->name : empty;
    case ItemKind::Nested:
        return nested ? nested->name : empty;
    }
    return empty;
}

PackageItem PackageItem::Copy() const
{
    PackageItem item{kind, {}, {}, {}};
    switch (kind) {
    case ItemKind::Surface:
        if (surface)
            item.surface = std::make_unique<PackageSurface>(*surface);
        break;
    case ItemKind::Interlayer:
        if (interlayer)
            item.interlayer = std::make_unique<Interlayer>(*interlayer);
        break;
    case ItemKind::Nested:
        if (nested)
            item.nested = std::make_unique<NestedPackage>(*nested);
        break;
    default:
        throw KVS::EInternal();
    }
    return item;
}

NestedPackage::NestedPackage(const NestedPackage& other)
    : name(other.name), params(other.params), handles(other.handles)
{
    items.reserve(other.items.size());
    for (const PackageItem& i : other.items)
        items.push_back(i.Copy());
}

// ---------------------------------------------------------------------------
// Paths and neighbours

namespace {

bool FindIn(NestedPackage& package, TreeHandle handle, PackagePath& path)
{
    for (size_t i = 0; i < package.items.size(); ++i) {
        PackageItem& item = package.items[i];
        const bool hit = i < package.handles.size() && package.handles[i] == handle;
        if (hit || (item.kind == ItemKind::Nested && item.nested && FindIn(*item.nested, handle, path))) {
            path.push_back({&package, static_cast<int32_t>(i)});
            return true;
        }
    }
    return false;
}

const PackageSurface* SurfaceAt(const NestedPackage& package, size_t i)
{
    const PackageItem& item = package.items[i];
    return item.kind == ItemKind::Surface ? item.surface.get() : nullptr;
}

// Visits every similarity layer that points into `package` from a surface
// at or below it: visit(surface, layer position), last layer first.
template <class Visit>
void WalkLinks(NestedPackage& package, int32_t depth, Visit& visit)
{
    for (PackageItem& item : package.items) {
        if (item.kind == ItemKind::Nested && item.nested) {
            WalkLinks(*item.nested, depth + 1, visit);
        } else if (item.kind == ItemKind::Surface && item.surface) {
            std::vector<SurfaceLayer>& layers = item.surface->layers;
            for (size_t j = layers.size(); j-- > 0;)
                if (layers[j].kind == LayerKind::Similarity && layers[j].similarity.depth == depth)
                    visit(layers, j);
        }
    }
}

const PathEntry& Entry0(const PackagePath& path)
{
    if (path.empty() || !path[0].package)
        throw KVS::EInternal();
    return path[0];
}

} // namespace

PackagePath FindItemPath(NestedPackage& root, TreeHandle handle)
{
    PackagePath path;
    if (handle)
        FindIn(root, handle, path);
    return path;
}

const PackageSurface* FindPreviousSurface(const PackagePath& path, bool skipSelf)
{
    for (size_t level = 0; level < path.size(); ++level) {
        const NestedPackage& q = *path[level].package;
        const size_t from = static_cast<size_t>(path[level].index) + (level == 0 && !skipSelf ? 0 : 1);
        for (size_t i = from; i < q.items.size(); ++i)
            if (const PackageSurface* s = SurfaceAt(q, i))
                return s;
    }
    return nullptr;
}

const PackageSurface* FindNextSurface(const PackagePath& path)
{
    for (const PathEntry& e : path) {
        const size_t end = std::min(static_cast<size_t>(e.index), e.package->items.size());
        for (size_t i = end; i-- > 0;)
            if (const PackageSurface* s = SurfaceAt(*e.package, i))
                return s;
    }
    return nullptr;
}

void ShiftSimilarityTargets(const PackagePath& path)
{
    const PathEntry& e = Entry0(path);
    auto visit = [k = e.index](std::vector<SurfaceLayer>& layers, size_t j) {
        if (layers[j].similarity.index >= k)
            ++layers[j].similarity.index;
    };
    WalkLinks(*e.package, 0, visit);
}

void DropSimilarityTargets(const PackagePath& path)
{
    const PathEntry& e = Entry0(path);
    auto visit = [k = e.index](std::vector<SurfaceLayer>& layers, size_t j) {
        int32_t& index = layers[j].similarity.index;
        if (index == k)
            layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(j));
        else if (index > k)
            --index;
    };
    WalkLinks(*e.package, 0, visit);
}

void RenameSimilarityTargets(const PackagePath& path)
{
    const PathEntry& e = Entry0(path);
    if (e.index < 0 || static_cast<size_t>(e.index) >= e.package->items.size())
        throw KVS::ERange();
    const std::u16string name = e.package->items[static_cast<size_t>(e.index)].Name();
    auto visit = [k = e.index, &name](std::vector<SurfaceLayer>& layers, size_t j) {
        if (layers[j].similarity.index == k)
            layers[j].similarity.name = name;
    };
    WalkLinks(*e.package, 0, visit);
}

void InsertItem(const PackagePath& path, PackageItem item, TreeHandle handle)
{
    const PathEntry& e = Entry0(path);
    NestedPackage& p = *e.package;
    if (e.index < 0 || static_cast<size_t>(e.index) > p.items.size())
        throw KVS::ERange();
    p.items.insert(p.items.begin() + e.index, std::move(item));
    if (p.handles.size() + 1 == p.items.size())
        p.handles.insert(p.handles.begin() + e.index, handle);
    ShiftSimilarityTargets(path);
}

void DeleteItem(const PackagePath& path)
{
    const PathEntry& e = Entry0(path);
    NestedPackage& p = *e.package;
    if (e.index < 0 || static_cast<size_t>(e.index) >= p.items.size())
        throw KVS::ERange();
    if (static_cast<size_t>(e.index) < p.handles.size())
        p.handles.erase(p.handles.begin() + e.index);
    p.items.erase(p.items.begin() + e.index);
    DropSimilarityTargets(path);
}

std::vector<SimilarityCandidate> SimilarityCandidates(const PackagePath& path, const PackageSurface* self,
                                                      const std::vector<SurfaceLayer>& layers)
{
    std::vector<SimilarityCandidate> out;
    for (size_t level = 0; level < path.size(); ++level) {
        const NestedPackage& q = *path[level].package;
        for (size_t j = 0; j < q.items.size(); ++j) {
            const PackageSurface* s = SurfaceAt(q, j);
            if (!s || s == self)
                continue;
            bool linked = false;
            for (const SurfaceLayer& l : layers)
                linked = linked || (l.kind == LayerKind::Similarity && l.similarity.depth == int32_t(level) &&
                                    l.similarity.index == int32_t(j));
            if (!linked)
                out.push_back({static_cast<int32_t>(level), static_cast<int32_t>(j), s->name});
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The task record

namespace {

struct Builder {
    const TemplateStore& store;
    float step;

    PackageInputF Level(const SurfaceParams& p, const PackageInputF& outer) const
    {
        PackageInputF node = outer;
        node.members = {};
        // No stored template has a longer name; one this long was never chosen.
        if (p.templateName.size() > static_cast<size_t>(TemplateStore::kNameLimit))
            throw KVS::EOverflow();
        const TemplateWeights w = FieldRecords::ResolveTemplateWeights(store, p.templateName.c_str(), p.weight, step);
        node.weights = SurfaceWeightsT<float>{w.ws, w.wg, w.wd, w.wp};
        const float a = p.angle * 0.017453294f;
        node.anisotropy = AnisotropyT<float>{p.power * std::cos(a), p.power * std::sin(a)};
        return node;
    }

    // Appends the member, or frees it when the append fails.
    static void Append(PackageInputF& node, PackageMemberInput member)
    {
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
        in->prevDisagreement = s.prevDisagreement;
        in->nextDisagreement = s.nextDisagreement;
        in->prevOffset = s.prevIndent;
        in->nextOffset = s.nextIndent;
        Append(node, PackageMemberInput{kPackageMemberSurface, in});
        for (const SurfaceLayer& layer : s.layers) {
            if (layer.kind == LayerKind::Values) {
                const ValuesLayer& v = layer.values;
                if (v.points.size() > static_cast<size_t>(INT32_MAX))
                    throw KVS::EOverflow();
                PackageSurfaceInputF::ValueLayer points{};
                points.count = static_cast<int32_t>(v.points.size());
                points.items = KVS::AllocBlock<ValuePointT<float>>(points.count);
                for (int32_t i = 0; i < points.count; ++i)
                    points.items[i] = ValuePointT<float>{v.points[size_t(i)].x, v.points[size_t(i)].y,
                                                         v.points[size_t(i)].value, v.weight, v.exact};
                KVS::ScopeGuard dropPoints([&] { KVS::MemFree(points.items); });
                KVS::Append(in->valueLayers, points);
                dropPoints.Dismiss();
            } else if (layer.kind == LayerKind::Similarity) {
                const SimilarityLayer& l = layer.similarity;
                KVS::Append(in->similarityLinks, SimilarityLinkF{l.depth, l.index, l.weight});
            }
        }
    }

    void Members(PackageInputF& node, const NestedPackage& package) const
    {
        for (const PackageItem& item : package.items) {
            switch (item.kind) {
            case ItemKind::Surface:
                if (item.surface)
                    AddSurface(node, *item.surface);
                break;
            case ItemKind::Interlayer: {
                auto* one = static_cast<int32_t*>(KVS::MemAlloc(sizeof(int32_t)));
                *one = 1;
                Append(node, PackageMemberInput{kPackageMemberInterlayer, one});
                break;
            }
            case ItemKind::Nested:
                if (item.nested) {
                    // The level first: a template that cannot be resolved
                    // throws before anything is allocated.
                    const PackageInputF level = Level(item.nested->params, node);
                    auto* in = static_cast<PackageInputF*>(KVS::MemAllocZeroed(1, sizeof(PackageInputF)));
                    *in = level;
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
    const float step = (cells.maxX - cells.minX) / static_cast<float>(cells.cellsX);
    record.origin = {cells.minX, cells.minY};
    record.cellStep = step;
    record.angle = 0.0f;
    record.windowLow = record.secondWindowLow = CellPair{0, 0};
    record.windowHigh = record.secondWindowHigh = CellPair{cells.cellsY, cells.cellsX};
    PackageInputF outer{};
    outer.lowerBound = -std::numeric_limits<float>::infinity();
    outer.upperBound = std::numeric_limits<float>::infinity();
    outer.constraintPrecision = 0.001f;
    outer.cutExcess = 0;
    outer.useAvx = options.useAvx ? 1 : 0;
    const Builder builder{store, step};
    record.rootPackage = builder.Level(root.params, outer);
    builder.Members(record.rootPackage, root);
    for (const Rift& rift : rifts) {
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
