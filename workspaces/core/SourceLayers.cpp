/*
 * Implements the source-data layers: their captions, bounds, copying, and the ownership of points,
 * polygons and cached triangles. Point layers are either moved into a new object, which steals the
 * working layer's buffer, or deep-copied when their records own variation lists. Area layers are
 * built by FromEdges, which cuts drawn segments into closed polygons; their triangles are supplied
 * later through ReplaceTriangles. The array types are plain headers over a buffer, so each
 * transfer must leave exactly one owner and the destructors free the contents explicitly.
 */
#include "workspaces/core/SourceLayers.h"

#include <cmath>
#include <memory>
#include <utility>

#include "base/Owned.h"

namespace {

// Only x and y are widened. The value range stays inverted (+inf, -inf), and with no vertices the
// whole result is EmptyBounds.
LayerBounds PolygonBounds(const KVS::DynArray<AreaPolygon>& polygons) noexcept
{
    LayerBounds b = EmptyBounds();
    for (const AreaPolygon& polygon : polygons)
        for (const Point2F& v : polygon) {
            Widen(b.minX, b.maxX, v.x);
            Widen(b.minY, b.maxY, v.y);
        }
    return b;
}

// Exact comparison, with a NaN coordinate counting as equal.
bool SameCoordinate(float a, float b) noexcept
{
    return a == b || std::isnan(a) || std::isnan(b);
}

} // namespace

void AssignName(KVS::NarrowString& holder, const char* text)
{
    const KVS::Utf8::Size size = KVS::Utf8::Measure(text);
    // The limit counts characters, while the copy below takes bytes: 127 Cyrillic letters pass
    // although they occupy 254 bytes. Measuring first keeps the holder untouched when the text is
    // refused.
    if (size.characters >= kNameCharacterLimit)
        throw KVS::EOverflow();
    holder = size.bytes == 0 ? KVS::NarrowString() : KVS::NarrowString::Create(text, size.bytes);
}

KVS::NarrowString NamedObject::CopyName() const
{
    return name.IsEmpty() ? KVS::NarrowString() : KVS::NarrowString(name.Text());
}


// ---------------------------------------------------------------------------

const char* ValuesLayer::KindCaption() const { return "слой значений в точках"; }

LayerBounds ValuesLayer::Bounds() const
{
    auto v = [](const ValuePoint& p) { return p.value; };
    return PointBounds(points, v, v);
}

namespace {
template <class L>
L* MoveLayerToNew(L& working)
{
    // Allocated before anything is taken, so a failure here leaves the working layer whole.
    L* layer = new L();
    layer->name = std::move(working.name);
    layer->points = working.points;
    // Both headers point at the same buffer until this line; without it both destructors would
    // free it.
    working.points = {};
    return layer;
}
} // namespace

ValuesLayer* ValuesLayer::MoveToNew(ValuesLayer& working)
{
    ValuesLayer* layer = MoveLayerToNew(working);
    layer->defWeight = working.defWeight;
    layer->interpolate = working.interpolate;
    return layer;
}

const char* IntervalsLayer::KindCaption() const { return "слой интервалов значений в точках"; }

LayerBounds IntervalsLayer::Bounds() const
{
    // A missing bound takes part as its infinity: points with bounds (1, +inf) and (-inf, 4) give
    // a value range of -inf to +inf.
    return PointBounds(
        points, [](const IntervalPoint& p) { return p.lower; }, [](const IntervalPoint& p) { return p.upper; });
}

IntervalsLayer* IntervalsLayer::MoveToNew(IntervalsLayer& working) { return MoveLayerToNew(working); }

const char* NormalsLayer::KindCaption() const { return "слой нормалей в точках"; }

LayerBounds NormalsLayer::Bounds() const
{
    auto v = [](const NormalPoint& p) { return p.value; };
    return PointBounds(points, v, v);
}

NormalsLayer* NormalsLayer::MoveToNew(NormalsLayer& working)
{
    NormalsLayer* layer = MoveLayerToNew(working);
    layer->defNormalWeight = working.defNormalWeight;
    layer->defValueWeight = working.defValueWeight;
    return layer;
}

const char* VariationValuesLayer::KindCaption() const { return "слой значений в точках"; }

LayerBounds VariationValuesLayer::Bounds() const
{
    auto v = [](const VariationPoint& p) { return p.value; };
    return PointBounds(points, v, v);
}

void VariationValuesLayer::CopyFrom(const VariationValuesLayer& other)
{
    // AssignCopy replaces the points, so copying a layer onto itself would destroy its own source.
    if (this == &other)
        return;
    // The name is copied before the points change, so if this fails nothing is altered; if the
    // points fail, the old name is still in place.
    KVS::NarrowString copy = other.CopyName();
    VariationPoints::AssignCopy(points, other.points.count, other.points.items);
    name = std::move(copy);
    defWeight = other.defWeight;
    interpolate = other.interpolate;
}

const char* ApproxValuesLayer::KindCaption() const { return "слой аппроксимационных значений в точках"; }

ApproxValuesLayer* ApproxValuesLayer::Clone(const ApproxValuesLayer& layer)
{
    // Holds the new layer until the copy is complete, so a throw from CopyFrom destroys it.
    std::unique_ptr<ApproxValuesLayer> copy(new ApproxValuesLayer());
    copy->CopyFrom(layer);
    return copy.release();
}

const char* ModelValuesLayer::KindCaption() const { return "слой модельных значений в точках"; }

ModelValuesLayer* ModelValuesLayer::Clone(const ModelValuesLayer& layer)
{
    std::unique_ptr<ModelValuesLayer> copy(new ModelValuesLayer());
    copy->CopyFrom(layer);
    return copy.release();
}

// ---------------------------------------------------------------------------

TriangleCache* TriangleCache::Create(const AreaTriangle* triangles, int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    // The block is raw memory, owned by the guard while the triangle copy can still throw. Its
    // fields are set at once, so it never holds indeterminate values.
    auto cache =
        KVS::OwnedBlock<TriangleCache>::Adopt(static_cast<TriangleCache*>(KVS::MemAlloc(sizeof(TriangleCache))));
    cache.Get()->triangles = nullptr;
    cache.Get()->count = 0;
    KVS::Array<AreaTriangle> items{};
    KVS::AssignCopy(items, n, triangles);
    // The pointer passes to the cache, whose Destroy frees the triangles and then the block.
    cache.Get()->triangles = items.items;
    cache.Get()->count = items.count;
    return cache.Release();
}

TriangleCache* TriangleCache::Clone(const TriangleCache* cache)
{
    return cache ? Create(cache->triangles, cache->count) : nullptr;
}

void TriangleCache::Destroy(TriangleCache* cache) noexcept
{
    if (!cache)
        return;
    KVS::MemFree(cache->triangles);
    KVS::MemFree(cache);
}

namespace PolygonList {

void Clear(KVS::DynArray<AreaPolygon>& polygons) noexcept { PolylineList::Clear(polygons); }

void Assign(KVS::DynArray<AreaPolygon>& polygons, int32_t n, const AreaPolygon* source)
{
    // The old polygons go first, so source must not point into this same list.
    Clear(polygons);
    KVS::AssignGenerated(
        polygons, n,
        [source](AreaPolygon* slot, int32_t i) {
            // The copy is built in a local and stored only when complete, so a failed copy leaves
            // no half-built polygon in the slot.
            AreaPolygon copy{};
            KVS::AssignCopy(copy, source[i].count, source[i].items);
            *slot = copy;
        },
        [](AreaPolygon& built) noexcept { KVS::DynArrayFree(built); });
}

} // namespace PolygonList

AreaLayer::~AreaLayer()
{
    TriangleCache::Destroy(triangles);
    PolygonList::Clear(polygons);
}

void AreaLayer::ReplaceTriangles(TriangleCache* cache) noexcept
{
    // Takes ownership of the new cache. Null just drops the old one; the pointer already held must
    // not be passed, because it is freed here.
    TriangleCache::Destroy(triangles);
    triangles = cache;
}

void AreaLayer::SetPolygonsFromEdges(const Segment* segments, int32_t n)
{
    PolygonList::AppendRingsFromEdges(polygons, segments, n);
}

// Example: A-B, B-C, C-A has last = 2. The starts C and B differ from the end point A, but i = 0
// starts at A, so the polygon is A, B, C, with the closing point not repeated. With several
// outlines, the one at the end of the segments is appended first. Only the run's two ends are
// compared; joints between neighbouring segments are not checked.
void PolygonList::AppendRingsFromEdges(KVS::DynArray<AreaPolygon>& polygons, const Segment* segments, int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    KVS::OwnedArray<Point2F> vertices;
    int32_t last = n - 1;
    for (int32_t i = n - 1; i >= 0; --i) {
        // Tested from i = last, so a segment that starts where it ends closes a run by itself. A
        // NaN coordinate matches anything on its axis.
        if (!SameCoordinate(segments[i].x0, segments[last].x1) || !SameCoordinate(segments[i].y0, segments[last].y1))
            continue;
        // Resetting the count keeps the buffer for the next run.
        vertices.count = 0;
        for (int32_t k = i; k <= last; ++k)
            KVS::Append(vertices, Point2F{segments[k].x0, segments[k].y0});
        PolylineList::AppendFromDeque(polygons, {vertices.items, vertices.count});
        // The next run ends just before this one. After a run that reaches segment 0, last is -1
        // and the loop ends too.
        last = i - 1;
    }
}

const char* AreaIntegralLayer::KindCaption() const { return "интеграл по заданной области"; }

LayerBounds AreaIntegralLayer::Bounds() const { return PolygonBounds(polygons); }

AreaIntegralLayer* AreaIntegralLayer::FromEdges(const char* name, const Segment* segments, int32_t n,
                                                float integralValue, bool invert)
{
    std::unique_ptr<AreaIntegralLayer> layer(new AreaIntegralLayer());
    AssignName(layer->name, name);
    layer->integralValue = integralValue;
    layer->invert = invert;
    layer->SetPolygonsFromEdges(segments, n);
    return layer.release();
}

const char* AreaLimitLayer::KindCaption() const { return "слой ограничения по заданной области"; }

LayerBounds AreaLimitLayer::Bounds() const
{
    LayerBounds b = PolygonBounds(polygons);
    // The limit is one constant, so it is both ends of the value range, even for a layer without
    // polygons.
    b.minValue = value;
    b.maxValue = value;
    return b;
}

AreaLimitLayer* AreaLimitLayer::FromEdges(const char* name, const Segment* segments, int32_t n, float value,
                                          bool above, bool invert)
{
    // Owned here until release, so a refused name or a failed polygon frees the partly built
    // layer.
    std::unique_ptr<AreaLimitLayer> layer(new AreaLimitLayer());
    AssignName(layer->name, name);
    layer->value = value;
    layer->above = above;
    layer->invert = invert;
    layer->SetPolygonsFromEdges(segments, n);
    return layer.release();
}

AreaTriangle AreaLimitLayer::Triangle(int32_t i) const noexcept
{
    // Needs a triangle cache and i below TriangleCount; neither is checked.
    AreaTriangle t = triangles->triangles[i];
    // Swapping the last two vertices reverses the winding: (0,0), (1,0), (0,1) becomes (0,0),
    // (0,1), (1,0).
    if (above)
        return {t.x0, t.y0, t.x2, t.y2, t.x1, t.y1};
    return t;
}

// ---------------------------------------------------------------------------

void SourceLayerRef::Release() noexcept
{
    // The virtual destructor frees what the concrete layer owns. Clearing the pointer afterwards
    // makes a second Release harmless, since deleting null does nothing.
    delete layer;
    layer = nullptr;
    kind = 0;
}
