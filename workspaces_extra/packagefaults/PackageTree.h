// The package tree of the package-with-faults workspace as far as this
// workspace needs it: surfaces with their data layers (Z marks, similarity
// and pinch-out links), strata holding the stratum of the last calculation,
// and nested packages, each a package again. Member 0 of a package is its
// uppermost. A package owns its members, a member its layers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine_gen1/problems/Stratum.h"

namespace PackageFaults {

// Names and captions are shorter than this many characters.
inline constexpr size_t kNameLimit = 128;

// A name or caption checked against kNameLimit (KVS::EOverflow).
std::u16string CheckedName(std::u16string name);

// A Z mark of a surface in world units.
struct ZPoint {
    float x;
    float y;
    float z;
};

// Values of the surface at points ("Отметки Z"), all with the layer's weight.
struct ZValueLayer {
    std::u16string name;
    std::vector<ZPoint> points;
    float weight = 1.0f;
    bool exact = false;
};

// The surface is drawn toward the shape of the member `target` of the
// package `level` steps outward from its own (0: its own package).
struct SimilarityLink {
    std::u16string caption;
    int32_t level = 0;
    int32_t target = 0;
    float weight = 0.25f;
};

// A closed ring of world points.
struct Ring {
    std::vector<std::pair<float, float>> points;
};

// Inside the rings the surface merges with `target`: a member of its own
// package, INT_MIN the surface above the package, INT_MAX the one below.
struct PinchOutLink {
    std::u16string caption;
    int32_t target = 0;
    std::vector<Ring> rings;
};

enum LayerKind : int32_t { kZValueLayer = 1, kSimilarityLayer = 2, kPinchOutLayer = 3 };

struct SurfaceLayer {
    std::variant<ZValueLayer, SimilarityLink, PinchOutLink> item;
    int32_t Kind() const noexcept { return int32_t(item.index()) + 1; }
};

struct PackageSurface {
    std::u16string name;
    std::vector<SurfaceLayer> layers;
    float previousWeight = 0.25f;
    float independenceWeight = 0.5f;
    float nextWeight = 0.25f;
    bool previousUnconformity = false;
    bool nextUnconformity = false;
    float previousOffset = 0.0f;
    float nextOffset = 0.0f;
};

// A stratum member; `computed` is the stratum of the last calculation that
// made one (null before).
struct FaultStratum {
    std::u16string name;
    std::unique_ptr<TSRO::TsroStratum> computed;
};

struct PackageItem;

struct NestedPackage {
    std::u16string name;
    std::u16string templateName;
    float weight = 1.0f;
    float angle = 0.0f;
    float power = 1.0f;
    std::vector<PackageItem> members;
};

enum MemberKind : int32_t { kSurfaceMember = 1, kStratumMember = 2, kNestedMember = 3 };

struct PackageItem {
    std::variant<std::unique_ptr<PackageSurface>, std::unique_ptr<FaultStratum>, std::unique_ptr<NestedPackage>> item;

    int32_t Kind() const noexcept { return int32_t(item.index()) + 1; }
    const std::u16string& Name() const noexcept;
    PackageSurface* Surface() const noexcept;
    FaultStratum* Stratum() const noexcept;
    NestedPackage* Nested() const noexcept;
};

PackageItem MakeItem(PackageSurface surface);
PackageItem MakeItem(FaultStratum stratum);
PackageItem MakeItem(NestedPackage package);

} // namespace PackageFaults

namespace PackageFaults {

// Where a member is or goes: step 0 the package holding it with its index,
// each next step the package holding the previous one, the last the root.
struct PathStep {
    NestedPackage* package;
    int32_t index;
};
using PackagePath = std::vector<PathStep>;

// The path of the member `item` in the tree, empty when it is not there.
PackagePath PathOf(NestedPackage& root, const PackageItem* item);

// The insertion places, also the command ids of their menu.
inline constexpr int32_t kPlaceAfter = 1024;
inline constexpr int32_t kPlaceBefore = 2048;
inline constexpr int32_t kPlaceInside = 4096;

// The places a member at `path` offers: after it always, before it when it
// is the first of its package, inside it when it is a nested package.
int32_t PlaceOffers(const PackagePath& path);

// The insertion path of a place next to the member at `path`; any other
// command (a dismissed menu) gives the empty path.
PackagePath InsertionPath(PackagePath path, int32_t command);

// Puts the item at step 0 of the path (KVS::ERange for an index outside
// 0..count).
void InsertMember(const PackagePath& path, PackageItem item);
// Removes the member at step 0 (KVS::ERange outside the list).
void RemoveMember(const PackagePath& path);

} // namespace PackageFaults
