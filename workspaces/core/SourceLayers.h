// The source-data layers of a 2D field and of its attribute fields, and the
// lists that own them.
//
// Every layer is a heap object on the C runtime heap (allocation failures throw
// EOutOfMemory). A list keeps each layer beside its kind number; the numbers
// are those of the list, not of the class (the intervals layer is kind 4 of a
// field and kind 2 of a deterministic attribute).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "base/Strings.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "workspaces/core/PointRecords.h"

// Names are kept under this many characters.
constexpr size_t kNameCharacterLimit = 128;

// Replaces a name by a copy of UTF-8 text (null gives the empty name): EUTF8 for
// malformed text, EOverflow at kNameCharacterLimit characters or more; the
// holder is unchanged after a throw.
void AssignName(KVS::NarrowString& holder, const char* text);

class NamedObject {
public:
    virtual ~NamedObject() = default;
    // A new copy of the name; the shared empty value for an empty name.
    virtual KVS::NarrowString CopyName() const;

    static void* operator new(size_t bytes) { return KVS::MemAlloc(bytes); }
    static void operator delete(void* block) noexcept { KVS::MemFree(block); }

    KVS::NarrowString name;

protected:
    NamedObject() = default;
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;
};

class SourceLayer : public NamedObject {
public:
    virtual const char* KindCaption() const = 0;
    virtual LayerBounds Bounds() const = 0;
};

// How the workspaces and scenes read the points of a values layer without
// knowing its record type.
class PointSource {
public:
    virtual int32_t Count() const = 0;
    virtual Point2F Position(int32_t i) const = 0;
    virtual float Value(int32_t i) const = 0;
    virtual float Weight() const = 0;
    virtual bool Interpolate() const = 0;

protected:
    ~PointSource() = default;
};

// The same for an intervals layer: every point is two entries, lower first.
class IntervalSource {
public:
    virtual int32_t Count() const = 0;
    virtual Point2F Position(int32_t i) const = 0;
    virtual bool IsUpper(int32_t i) const = 0;
    virtual float Value(int32_t i) const = 0;

protected:
    ~IntervalSource() = default;
};

struct Point3F {
    float x;
    float y;
    float z;
};

class ValuesLayer final : public SourceLayer, public PointSource {
public:
    ValuesLayer() = default;
    ~ValuesLayer() override { KVS::DynArrayFree(points); }
    const char* KindCaption() const override;
    LayerBounds Bounds() const override;

    // A new layer that takes the name and the points of `working` (which is left
    // empty) and copies its scalars.
    static ValuesLayer* MoveToNew(ValuesLayer& working);

    int32_t Count() const noexcept override { return points.count; }
    Point2F Position(int32_t i) const noexcept override { return {points[i].x, points[i].y}; }
    float Value(int32_t i) const noexcept override { return points[i].value; }
    float Weight() const noexcept override { return defWeight; }
    bool Interpolate() const noexcept override { return interpolate; }

    KVS::DynArray<ValuePoint> points{};
    float defWeight = 1.0f;
    bool interpolate = false;
};

class IntervalsLayer final : public SourceLayer, public IntervalSource {
public:
    IntervalsLayer() = default;
    ~IntervalsLayer() override { KVS::DynArrayFree(points); }
    const char* KindCaption() const override;
    LayerBounds Bounds() const override;
    static IntervalsLayer* MoveToNew(IntervalsLayer& working);

    // Every point gives two constraints, its lower bound first.
    int32_t IntervalCount() const noexcept { return 2 * points.count; }
    int32_t Count() const noexcept override { return IntervalCount(); }
    Point2F Position(int32_t i) const noexcept override { return {points[i / 2].x, points[i / 2].y}; }
    bool IsUpper(int32_t i) const noexcept override { return (i & 1) != 0; }
    float Value(int32_t i) const noexcept override { return (i & 1) ? points[i / 2].upper : points[i / 2].lower; }

    KVS::DynArray<IntervalPoint> points{};
};

class NormalsLayer final : public SourceLayer {
public:
    NormalsLayer() = default;
    ~NormalsLayer() override { KVS::DynArrayFree(points); }
    const char* KindCaption() const override;
    LayerBounds Bounds() const override;
    static NormalsLayer* MoveToNew(NormalsLayer& working);

    int32_t Count() const noexcept { return points.count; }
    Point2F Position(int32_t i) const noexcept { return {points[i].x, points[i].y}; }
    float Value(int32_t i) const noexcept { return points[i].value; }
    float ValueWeight() const noexcept { return defValueWeight; }
    Point3F Normal(int32_t i) const noexcept { return {points[i].nx, points[i].ny, points[i].nz}; }
    float NormalWeight() const noexcept { return defNormalWeight; }
    bool Interpolate() const noexcept { return false; }

    KVS::DynArray<NormalPoint> points{};
    float defNormalWeight = 1.0f;
    float defValueWeight = 1.0f;
};

class VariationValuesLayer : public SourceLayer, public PointSource {
public:
    ~VariationValuesLayer() override { VariationPoints::Clear(points); }
    const char* KindCaption() const override;
    LayerBounds Bounds() const override;
    // Deep copy of name, points (with their variations) and scalars; after a
    // throw this layer is left empty or with its old name.
    void CopyFrom(const VariationValuesLayer& other);

    int32_t Count() const noexcept override { return points.count; }
    Point2F Position(int32_t i) const noexcept override { return {points[i].x, points[i].y}; }
    float Value(int32_t i) const noexcept override { return points[i].value; }
    float Weight() const noexcept override { return defWeight; }
    bool Interpolate() const noexcept override { return interpolate; }

    KVS::DynArray<VariationPoint> points{};
    float defWeight = 1.0f;
    bool interpolate = false;

protected:
    VariationValuesLayer() = default;
};

// Reference values of a stochastic attribute.
class ApproxValuesLayer final : public VariationValuesLayer {
public:
    ApproxValuesLayer() = default;
    const char* KindCaption() const override;
    static ApproxValuesLayer* Clone(const ApproxValuesLayer& layer);
};

// Values built into the stochastic model.
class ModelValuesLayer final : public VariationValuesLayer {
public:
    ModelValuesLayer() = default;
    const char* KindCaption() const override;
    static ModelValuesLayer* Clone(const ModelValuesLayer& layer);
};

struct AreaTriangle {
    float x0, y0, x1, y1, x2, y2;
};

// A triangulation of an area layer's polygons, made by the workspace when a
// calculation starts; the layer only keeps and frees it.
struct TriangleCache {
    AreaTriangle* triangles;
    int32_t count;

    // A new cache holding a copy of n triangles.
    static TriangleCache* Create(const AreaTriangle* triangles, int32_t n);
    static TriangleCache* Clone(const TriangleCache* cache);
    static void Destroy(TriangleCache* cache) noexcept;
};

// A closed outline; each polygon owns its vertices.
using AreaPolygon = Polyline;

namespace PolygonList {
// Frees every polygon's vertices, last first, then the array.
void Clear(KVS::DynArray<AreaPolygon>& polygons) noexcept;
// Replaces the polygons by deep copies of n polygons; empty after a throw.
void Assign(KVS::DynArray<AreaPolygon>& polygons, int32_t n, const AreaPolygon* source);
} // namespace PolygonList

// Segments {x0, y0, x1, y1} of a drawn outline.
struct Segment {
    float x0, y0, x1, y1;
};

namespace PolygonList {
// Cuts segments into closed polygons appended to the list, scanning from the
// end: a run closes where a segment starts at the end point of the run's
// last segment. Runs at the front that never close are dropped. ERange for
// n < 0; the polygons appended before a failure stay.
void AppendRingsFromEdges(KVS::DynArray<AreaPolygon>& polygons, const Segment* segments, int32_t n);
} // namespace PolygonList

class AreaLayer : public SourceLayer {
public:
    ~AreaLayer() override;
    // Replaces the cache; the old one is freed.
    void ReplaceTriangles(TriangleCache* cache) noexcept;
    int32_t TriangleCount() const noexcept { return triangles ? triangles->count : 0; }

    KVS::DynArray<AreaPolygon> polygons{};
    TriangleCache* triangles = nullptr;

protected:
    AreaLayer() = default;
    // Cuts segments into closed polygons, scanning from the end: a run closes
    // where a segment starts at the end point of the run's last segment. Runs
    // at the front that never close are dropped.
    void SetPolygonsFromEdges(const Segment* segments, int32_t n);
};

class AreaIntegralLayer final : public AreaLayer {
public:
    AreaIntegralLayer() = default;
    const char* KindCaption() const override;
    LayerBounds Bounds() const override;
    static AreaIntegralLayer* FromEdges(const char* name, const Segment* segments, int32_t n, float integralValue,
                                        bool invert);

    const AreaTriangle& Triangle(int32_t i) const noexcept { return triangles->triangles[i]; }
    float IntegralValue() const noexcept { return integralValue; }
    bool Invert() const noexcept { return invert; }

    float integralValue = 0.0f;
    bool invert = false;
};

class AreaLimitLayer final : public AreaLayer {
public:
    AreaLimitLayer() = default;
    const char* KindCaption() const override;
    LayerBounds Bounds() const override;
    static AreaLimitLayer* FromEdges(const char* name, const Segment* segments, int32_t n, float value, bool above,
                                     bool invert);

    // An upper limit is met from the other side, so its triangles turn the
    // other way.
    AreaTriangle Triangle(int32_t i) const noexcept;
    float UpperLimit() const noexcept { return above ? value : NotComputed(); }
    float LowerLimit() const noexcept { return above ? NotComputed() : value; }
    bool InvertUpper() const noexcept { return above && invert; }
    bool InvertLower() const noexcept { return !above && invert; }

    float value = 0.0f;
    bool above = false;
    bool invert = false;
};

// ---------------------------------------------------------------------------
// Layer lists

struct SourceLayerRef {
    int32_t kind;
    SourceLayer* layer; // owned

    // Destroys the layer and leaves the variant {0, null}.
    void Release() noexcept;
};

// The kinds of the field's own list.
enum SourceLayerKind : int32_t {
    kValuesKind = 1,
    kNormalsKind = 2,
    kAreaIntegralKind = 3,
    kIntervalsKind = 4,
    kAreaLimitKind = 5,
};
// The kinds of a deterministic attribute's list.
enum AttributeLayerKind : int32_t { kAttributeValuesKind = 1, kAttributeIntervalsKind = 2 };
// The kinds of a stochastic attribute's list.
enum StochasticLayerKind : int32_t { kApproxValuesKind = 1, kModelValuesKind = 2 };

// An owning list of layers and a creation counter per kind (used for the
// default names of new layers).
template <int32_t KindCount>
struct LayerList {
    KVS::DynArray<SourceLayerRef> refs{};
    int32_t created[KindCount] = {};

    LayerList() = default;
    LayerList(const LayerList&) = delete;
    LayerList& operator=(const LayerList&) = delete;
    ~LayerList() { Clear(); }

    // Moves {kind, layer} onto the end. When the list cannot grow the layer is
    // destroyed and the failure passes on, so a layer handed over never leaks.
    int32_t AppendMove(int32_t kind, SourceLayer* layer)
    {
        SourceLayerRef ref{kind, layer};
        KVS::ScopeGuard releaseRef([&] { ref.Release(); });
        const int32_t index = KVS::Append(refs, ref);
        releaseRef.Dismiss();
        return index;
    }
    // Destroys every layer, then frees the array.
    void Clear() noexcept
    {
        KVS::FreeEach(refs, [](SourceLayerRef& ref) noexcept { ref.Release(); });
        refs = {};
    }
    int32_t Count() const noexcept { return refs.count; }
};

using SourceLayerList = LayerList<5>;
using AttributeLayerList = LayerList<2>;
using StochasticLayerList = LayerList<2>;
