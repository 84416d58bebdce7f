// The package of surfaces edited in the package workspace: an ordered tree of
// surfaces, interlayers and nested packages, the data layers of a surface and
// the similarity links between surfaces, with the walks that keep those links
// pointing at the same surfaces while the tree is edited. Nothing here knows
// of windows; the tree control's handles are kept as opaque values beside the
// items so that a selected control item maps back to its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/TaskInputs.h"
#include "workspaces/core/Field2DModel.h"

class TemplateStore;

namespace Package {

using TreeHandle = void*;

constexpr int32_t kNameLimit = 128; // names are shorter than this

// Throws KVS::EOverflow for a name of kNameLimit characters or more.
std::u16string CheckedName(std::u16string_view name);

struct ValuePoint {
    int32_t number;
    float x, y, value;
    float extra; // NaN for points entered by hand
};

struct ValuesLayer {
    std::u16string name = u"значения в точках";
    std::vector<ValuePoint> points;
    float weight = 1.0f;
    bool exact = false;
};

struct SimilarityLayer {
    std::u16string name; // the target surface's name, for display
    int32_t depth = 0;   // package levels out from the holder's package
    int32_t index = 0;   // the target's position in that package
    float weight = 0.25f;
};

enum class LayerKind : int32_t { Values = 1, Similarity = 2 };

struct SurfaceLayer {
    LayerKind kind;
    ValuesLayer values;         // kind Values
    SimilarityLayer similarity; // kind Similarity
    std::u16string Caption() const;
};

// The row text of a similarity layer, never longer than kCaptionLimit
// characters: a name that would push the weight out is cut and marked "…".
constexpr size_t kCaptionLimit = 191;
std::u16string SimilarityCaption(std::u16string_view name, float weight);

struct SurfaceParams {
    std::u16string templateName; // empty: the rule of the grid step
    float weight = 1.0f;
    float angle = 0.0f; // degrees
    float power = 1.0f;
};

struct PackageSurface {
    std::u16string name = u"поверхность";
    std::vector<SurfaceLayer> layers;
    float prevWeight = 0.25f;
    float independenceWeight = 0.5f;
    float nextWeight = 0.25f;
    bool prevDisagreement = false;
    bool nextDisagreement = false;
    float prevIndent = 0.0f;
    float nextIndent = 0.0f;
};

struct Interlayer {
    std::u16string name = u"прослойка";
};

struct NestedPackage;

enum class ItemKind : int32_t { Surface = 1, Interlayer = 2, Nested = 3 };

struct PackageItem {
    ItemKind kind;
    std::unique_ptr<PackageSurface> surface;
    std::unique_ptr<Interlayer> interlayer;
    std::unique_ptr<NestedPackage> nested;

    static PackageItem Of(PackageSurface s);
    static PackageItem Of(Interlayer i);
    static PackageItem Of(NestedPackage p);
    const std::u16string& Name() const;
    PackageItem Copy() const;
};

struct NestedPackage {
    std::u16string name = u"вложенный пакет";
    SurfaceParams params;
    std::vector<PackageItem> items;
    std::vector<TreeHandle> handles; // parallel to items once shown

    NestedPackage() = default;
    NestedPackage(const NestedPackage& other);
    NestedPackage& operator=(const NestedPackage&) = delete;
    NestedPackage(NestedPackage&&) noexcept = default;
    NestedPackage& operator=(NestedPackage&&) noexcept = default;
};

// Innermost first: entry 0 is the package that holds (or will hold) the item
// with the item's (or the insertion) index; entry k the k-th enclosing
// package with the index of the nested item holding entry k-1's package.
struct PathEntry {
    NestedPackage* package;
    int32_t index;
};
using PackagePath = std::vector<PathEntry>;

// The path of the item shown by `handle`; empty when it is not in the tree.
PackagePath FindItemPath(NestedPackage& root, TreeHandle handle);

// The nearest surface after the position (its previous neighbour, below it)
// and before it (its next neighbour, above it), in its own package first and
// then beside the enclosing packages; surfaces of sibling packages are passed
// over. skipSelf: the path names an existing surface, not an insertion point.
const PackageSurface* FindPreviousSurface(const PackagePath& path, bool skipSelf);
const PackageSurface* FindNextSurface(const PackagePath& path);

// Link upkeep at entry 0 {P, k} of the path: after an insertion at k, after
// the deletion of item k, and after surface k was edited (its name).
void ShiftSimilarityTargets(const PackagePath& path);
void DropSimilarityTargets(const PackagePath& path);
void RenameSimilarityTargets(const PackagePath& path);

// Tree edits on the model with the link upkeep; `handle` goes to the
// parallel handle array. Insert: KVS::ERange for an index outside 0..count.
void InsertItem(const PackagePath& path, PackageItem item, TreeHandle handle);
// KVS::ERange for an index outside the items.
void DeleteItem(const PackagePath& path);

// The surfaces a surface at `path` may be made similar to: those of its own
// package and of every enclosing package, without `self` and without those
// `layers` already link to.
struct SimilarityCandidate {
    int32_t depth;
    int32_t index;
    std::u16string name;
};
std::vector<SimilarityCandidate> SimilarityCandidates(const PackagePath& path, const PackageSurface* self,
                                                      const std::vector<SurfaceLayer>& layers);

struct Rift {
    std::u16string name;
    std::vector<RiftSegmentF> segments;
    float coherence = 0.0f;
};

struct BuildOptions {
    bool useAvx = true;
};

// The task record of the package: the grid, the rifts with their weights
// and the tree of members. The caller owns the record's arrays (free them
// with RiftPackageInputF::DestroyMembers); on an exception nothing leaks.
// KVS::EOverflow for a template name longer than any the store keeps.
void BuildTaskInput(const CellsInfo& cells, const NestedPackage& root, const std::vector<Rift>& rifts,
                    const TemplateStore& store, const BuildOptions& options, RiftPackageInputF& record);

} // namespace Package
