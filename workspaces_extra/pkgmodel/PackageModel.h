// The package tree shared by the package editors of the in-process and the
// fault workspaces: ordered members (surfaces, strata, nested packages), the
// data layers of a surface, the links that name another surface by its place
// in the tree, the neighbour lookups the surface dialogs start from and the
// renumbering that keeps the links on their targets while the tree is
// edited. Nothing here knows of windows: the tree control's handles are kept
// as opaque values beside the members.
//
// The records an editor keeps for a stratum and for a surface's value layer
// differ between the two editors; they derive from StratumRecord and
// LayerRecord so the tree owns and copies them without knowing them.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workspaces/core/PointRecords.h"

namespace PackageModel {

using TreeHandle = void*;

// Names and captions are shorter than this.
constexpr int32_t kNameLimit = 128;
// KVS::EOverflow for a text of kNameLimit characters or more.
std::u16string CheckedName(std::u16string_view text);

enum MemberKind : int32_t { kSurfaceMember = 1, kStratumMember = 2, kNestedMember = 3 };
enum LayerKind : int32_t { kValueLayer = 1, kSimilarityLayer = 2, kPinchOutLayer = 3 };

// Pinch-out targets outside the own package.
constexpr int32_t kExternalLower = INT_MAX;
constexpr int32_t kExternalUpper = INT_MIN;

struct NestedPackage;
struct PathStep {
    NestedPackage* package;
    int32_t index;
};
class PackagePath;

struct LayerRecord {
    virtual ~LayerRecord() = default;
    virtual std::unique_ptr<LayerRecord> Clone() const = 0;
};

// A point of a value layer: the surface should pass through value at (x, y).
struct ValuePoint {
    int32_t id;
    float x;
    float y;
    float value;
    float error;
};

// "Отметки Z" of the package-3D editor.
struct ValueLayerData final : LayerRecord {
    std::u16string name = u"Point LeveL";
    std::vector<ValuePoint> points;
    float weight = 1.0f;
    bool exact = false;

    std::unique_ptr<LayerRecord> Clone() const override { return std::make_unique<ValueLayerData>(*this); }
    int32_t PointCount() const noexcept { return static_cast<int32_t>(points.size()); }
};

struct SimilarityLink final : LayerRecord {
    std::u16string caption;
    int32_t level = 0;  // packages outward from the holder's own package
    int32_t target = 0; // member index in that package
    float weight = 0.25f;

    SimilarityLink() = default;
    // Caption "подобие на '<name>' с весом <weight>"; KVS::EOverflow for a
    // caption of kNameLimit characters or more.
    SimilarityLink(std::u16string_view targetName, int32_t level, int32_t target, float weight);
    std::unique_ptr<LayerRecord> Clone() const override { return std::make_unique<SimilarityLink>(*this); }
    // With the name of the surface at (level, target) of the holder's path;
    // empty when no surface is there. The caption is kept on a failure.
    void RefreshCaption(const PackagePath& path);
};

struct AreaPoint {
    float x;
    float y;
};
using Ring = std::vector<AreaPoint>;

struct PinchOutLink final : LayerRecord {
    std::u16string caption;
    int32_t target = 0; // own-package member, kExternalLower or kExternalUpper
    std::vector<Ring> rings;

    PinchOutLink() = default;
    // Takes the rings (the list's entries are left empty); the caption as
    // RefreshCaption makes it.
    PinchOutLink(const PackagePath& path, int32_t target, std::vector<Ring>& rings);
    std::unique_ptr<LayerRecord> Clone() const override { return std::make_unique<PinchOutLink>(*this); }
    // KVS::EInternal for a target outside the rules; KVS::EOverflow for a
    // caption too long; the caption is kept on a failure.
    void RefreshCaption(const PackagePath& path);
    int32_t RingCount() const noexcept { return static_cast<int32_t>(rings.size()); }
    int32_t RingLength(int32_t ring) const { return static_cast<int32_t>(rings.at(ring).size()); }
    AreaPoint RingPoint(int32_t ring, int32_t point) const { return rings.at(ring).at(point); }
};

// {kind, record}; copies copy the record. A null record owns nothing.
struct SurfaceLayer {
    int32_t kind = kValueLayer;
    std::unique_ptr<LayerRecord> record;

    SurfaceLayer() = default;
    SurfaceLayer(int32_t k, std::unique_ptr<LayerRecord> r) noexcept : kind(k), record(std::move(r)) {}
    SurfaceLayer(const SurfaceLayer& other);
    SurfaceLayer& operator=(const SurfaceLayer& other);
    SurfaceLayer(SurfaceLayer&&) noexcept = default;
    SurfaceLayer& operator=(SurfaceLayer&&) noexcept = default;

    // The record as T when the layer is of T's kind; null otherwise.
    SimilarityLink* Similarity() const noexcept;
    PinchOutLink* PinchOut() const noexcept;
    // The caption shown in the layer lists: the value layer's name (when it
    // is a ValueLayerData) or the link's caption.
    std::u16string Caption() const;
};

class SurfaceLayerArray : public std::vector<SurfaceLayer> {
public:
    // Destroys the layer and closes the gap; KVS::ERange outside 0..count-1.
    void RemoveAt(int32_t index);
};

struct PackageSurface {
    std::u16string name;
    SurfaceLayerArray layers;
    float prevWeight = 0.25f;
    float independenceWeight = 0.5f;
    float nextWeight = 0.25f;
    bool prevUnconformity = false;
    bool nextUnconformity = false;
    float prevOffset = 0.0f;
    float nextOffset = 0.0f;
};

struct StratumRecord {
    std::u16string name;
    virtual ~StratumRecord() = default;
    virtual std::unique_ptr<StratumRecord> Clone() const = 0;
};

// A named set of points in the box with a value at each, as the Z-level
// table edits it.
struct ZLevelLayer {
    std::u16string name;
    std::vector<ValuePoint3D> points;
};

// The layers of a data cube and of a stratum.
class ZLevelLayerArray : public std::vector<ZLevelLayer> {
public:
    int32_t Count() const noexcept { return static_cast<int32_t>(size()); }
    // Takes the layer's name and points, leaving it empty; the new index.
    // KVS::EOverflow at INT32_MAX layers.
    int32_t Append(ZLevelLayer& layer);
    // Copies of `count` layers from `first` replace the layers; KVS::ERange
    // for a negative count. The layers are kept when a copy fails.
    void Assign(const ZLevelLayer* first, int32_t count);
    // Layer `index` takes the name and points of `layer`, leaving it empty.
    // KVS::ERange outside 0..count-1, with both unchanged.
    void Replace(int32_t index, ZLevelLayer& layer);
    // Destroys the layer and closes the gap; KVS::ERange outside 0..count-1.
    void RemoveAt(int32_t index);
};

// The stratum of the package-3D editor: its depth cells and the Z-level
// layers of the stratum dialog's first data cube.
struct PackageStratum final : StratumRecord {
    int32_t depthCells = 0;
    ZLevelLayerArray levels;
    std::unique_ptr<StratumRecord> Clone() const override { return std::make_unique<PackageStratum>(*this); }
};

// {kind, record}: exactly the pointer of the kind is set (or none).
struct PackageItem {
    int32_t kind = kSurfaceMember;
    std::unique_ptr<PackageSurface> surface;
    std::unique_ptr<StratumRecord> stratum;
    std::unique_ptr<NestedPackage> nested;

    PackageItem() = default;
    PackageItem(const PackageItem& other);
    PackageItem& operator=(const PackageItem& other);
    PackageItem(PackageItem&&) noexcept = default;
    PackageItem& operator=(PackageItem&&) noexcept = default;
    ~PackageItem();

    static PackageItem Of(PackageSurface s);
    static PackageItem Of(std::unique_ptr<StratumRecord> s);
    static PackageItem Of(NestedPackage p);
    // The surface when the item is a surface with a record.
    PackageSurface* Surface() const noexcept { return kind == kSurfaceMember ? surface.get() : nullptr; }
    NestedPackage* Nested() const noexcept { return kind == kNestedMember ? nested.get() : nullptr; }
    const std::u16string& Name() const noexcept;
};

struct NestedPackage {
    std::u16string name;         // the root's is empty
    std::u16string templateName; // empty: none
    float templateWeight = 1.0f;
    float anisotropyAngle = 0.0f; // degrees
    float anisotropyCoefficient = 1.0f;
    std::vector<PackageItem> members; // the first is the uppermost
    std::vector<TreeHandle> handles;  // parallel to members once shown

    NestedPackage() = default;
    NestedPackage(const NestedPackage& other);
    NestedPackage& operator=(const NestedPackage& other);
    NestedPackage(NestedPackage&&) noexcept = default;
    NestedPackage& operator=(NestedPackage&&) noexcept = default;
};

// Step 0 is the package holding the member (or the insertion index), step k
// the package holding step k-1's package with that nested member's index,
// the last step the root.
class PackagePath : public std::vector<PathStep> {
public:
    PackagePath() = default;
    PackagePath(std::initializer_list<PathStep> steps) : std::vector<PathStep>(steps) {}

    PackageSurface* PreviousSurface() const;
    PackageSurface* NextSurface() const;
    PackageSurface* NextSurfaceForNew() const;
    // The nearest surface above (below) the own package in the enclosing
    // ones; null for a path of one step or when there is none.
    PackageSurface* ExternalUpperSurface() const;
    PackageSurface* ExternalLowerSurface() const;
    // The member at (level, index) of the path's packages; null when outside.
    PackageItem* MemberAt(int32_t level, int32_t index) const noexcept;
};

// The path of the member shown by `handle` (empty when it is not shown).
PackagePath FindPath(NestedPackage& root, TreeHandle handle);

// Member list edits at step 0 of the path, without renumbering.
// KVS::ERange for an index outside 0..count (insert) or the members.
void InsertMember(const PackagePath& path, PackageItem item, TreeHandle handle);
PackageItem RemoveMember(const PackagePath& path);

// After a member was inserted at step 0 {P, k} of the path.
void ShiftSimilarityTargets(const PackagePath& path);
void ShiftPinchOutTargets(const PackagePath& path);
// After the member at step 0 {P, k} was removed: links to it are removed,
// links to later members move down.
void UnshiftSimilarityTargets(const PackagePath& path);
void UnshiftPinchOutTargets(const PackagePath& path);

struct SimilarityCandidate {
    int32_t level;
    int32_t index;
    std::u16string name;
};
// Every surface of the path's packages, step 0 outward, but `self` and those
// already linked from `layers`.
std::vector<SimilarityCandidate> SimilarityCandidates(const PackagePath& path, const PackageSurface* self,
                                                      const SurfaceLayerArray& layers);

struct PinchOutCandidate {
    int32_t external;
    int32_t target;
    std::u16string name;
};
// The external upper, the external lower, then the own package's surfaces
// but `self`.
std::vector<PinchOutCandidate> PinchOutCandidates(const PackagePath& path, const PackageSurface* self);

} // namespace PackageModel
