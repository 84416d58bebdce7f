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
