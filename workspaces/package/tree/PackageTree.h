// The package tree of the three package workspaces: ordered members
// (surfaces, strata, nested packages), the data layers of a surface, the
// links that name another surface by its place in the tree, the neighbour
// lookups the surface dialogs start from, the edits that keep those links on
// their targets, and where a new member goes from the selected one. Nothing
// here knows of windows: the tree control's handles are kept as opaque
// values beside the members.
//
// What a workspace keeps for a stratum and for a surface's value layer is
// its own; those records derive from StratumRecord and LayerRecord so the
// tree owns and copies them without knowing them. The package workspace
// calls the surface below a member its previous one, the package-3D and
// package-with-faults workspaces the one above; the tree speaks of above
// and below only.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// The fifth value is the values table's own (NaN for a point typed in).
struct ValuePoint {
    int32_t id;
    float x;
    float y;
    float value;
    float error;
};

// Values of the surface at points, with one weight and an exact-passage flag.
struct ValueLayerData final : LayerRecord {
    std::u16string name = u"Point LeveL";
    std::vector<ValuePoint> points;
    float weight = 1.0f;
    bool exact = false;

    std::unique_ptr<LayerRecord> Clone() const override { return std::make_unique<ValueLayerData>(*this); }
    int32_t PointCount() const noexcept { return static_cast<int32_t>(points.size()); }
};

// How a similarity link's caption is made from its target's name and its
// weight. The default: "подобие на '<name>' с весом <weight>", KVS::EOverflow
// for a caption of kNameLimit characters or more.
using SimilarityCaptionRule = std::u16string (*)(std::u16string_view name, float weight);
std::u16string LimitedSimilarityCaption(std::u16string_view name, float weight);

struct SimilarityLink final : LayerRecord {
    std::u16string caption;
    int32_t level = 0;  // packages outward from the holder's own package
    int32_t target = 0; // member index in that package
    float weight = 0.25f;

    SimilarityLink() = default;
    SimilarityLink(std::u16string_view targetName, int32_t level, int32_t target, float weight,
                   SimilarityCaptionRule rule = &LimitedSimilarityCaption);
    std::unique_ptr<LayerRecord> Clone() const override { return std::make_unique<SimilarityLink>(*this); }
    // With the name of the surface at (level, target) of the holder's path;
    // empty when no surface is there. The caption is kept on a failure.
    void RefreshCaption(const PackagePath& path, SimilarityCaptionRule rule = &LimitedSimilarityCaption);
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
    ValueLayerData* Values() const noexcept;
    // The caption shown in the layer lists: the value layer's name (when it
    // is a ValueLayerData) or the link's caption.
    std::u16string Caption() const;
};

class SurfaceLayerArray : public std::vector<SurfaceLayer> {
public:
    using std::vector<SurfaceLayer>::vector;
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

    // The nearest surface above the member at step 0 (before it in list
    // order), in its own package first, then beside the enclosing ones;
    // surfaces inside sibling packages are passed over.
    PackageSurface* SurfaceAbove() const;
    // The nearest surface below the member at step 0, the same way.
    PackageSurface* SurfaceBelow() const;
    // The nearest surface below a new member inserted at step 0's index: the
    // member now at that index is the first to follow it.
    PackageSurface* SurfaceBelowInsertion() const;
    // The nearest surface above (below) the own package in the enclosing
    // ones; null for a path of one step or when there is none.
    PackageSurface* ExternalUpperSurface() const;
    PackageSurface* ExternalLowerSurface() const;
    // The member at (level, index) of the path's packages; null when outside.
    PackageItem* MemberAt(int32_t level, int32_t index) const noexcept;
    // The member step 0 names; null when outside.
    PackageItem* Member() const noexcept;
};

// The path of the member shown by `handle` (empty when it is not shown).
PackagePath FindPath(NestedPackage& root, TreeHandle handle);

// Member list edits at step 0 of the path, without renumbering.
// KVS::ERange for an index outside 0..count (insert) or the members.
void InsertMember(const PackagePath& path, PackageItem item, TreeHandle handle);
PackageItem RemoveMember(const PackagePath& path);

// The same with every link kept on its target: a new member's own links,
// chosen against the tree before it went in, are moved with the others.
void InsertItem(const PackagePath& path, PackageItem item, TreeHandle handle);
void DeleteItem(const PackagePath& path);

// After a member was inserted at step 0 {P, k} of the path.
void ShiftSimilarityTargets(const PackagePath& path);
void ShiftPinchOutTargets(const PackagePath& path);
// After the member at step 0 {P, k} was removed: links to it are removed,
// links to later members move down.
void UnshiftSimilarityTargets(const PackagePath& path);
void UnshiftPinchOutTargets(const PackagePath& path);
// After the surface at step 0 {P, k} was renamed: the captions of the
// similarity links to it, made by `rule` with its new name.
void RenameSimilarityTargets(const PackagePath& path, SimilarityCaptionRule rule = &LimitedSimilarityCaption);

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

// Where a new member goes from the one selected in the tree control: after
// it, before it (only for the first member of a package), or at the end of
// it (only for a nested package). A null parent stands for the root.
constexpr int32_t kPlaceAfter = 1024;
constexpr int32_t kPlaceBefore = 2048;
constexpr int32_t kPlaceInside = 4096;

struct Placement {
    enum class After { First, Last, Item };

    PackagePath path;            // step 0: package and insertion index; empty: nothing goes in
    TreeHandle parent = nullptr; // the control item the new one goes under
    After where = After::Last;
    TreeHandle after = nullptr;  // the control item it follows when where is Item
    int32_t offers = 0;          // the commands to choose from; 0: no choice to make
    TreeHandle selected = nullptr;

    // A choice is asked for only when there is more than "after".
    bool NeedsChoice() const noexcept { return offers != 0 && offers != kPlaceAfter; }
};

// With nothing selected: the end of the root, no choice. Otherwise the
// member's path with the offers (kPlaceAfter always, kPlaceBefore for the
// first member of its package, kPlaceInside for a nested package); with no
// more than "after" on offer, the place after it. KVS::EInternal when the
// selected member is not in the tree.
Placement FindPlacement(NestedPackage& root, TreeHandle selected);

// Applies a chosen command; any other (a dismissed choice) empties the path.
void ChoosePlacement(Placement& placement, int32_t command);

} // namespace PackageModel
