// The package-3D calculation: the deformation fit of the faults, the cut
// cells of their traces, then the package tree level by level. A level's
// surfaces are solved together before any of its nested packages, and a
// nested package (or an interlayer) sees the solved surfaces around it in
// its enclosing level as its fixed neighbours. Every result record shares
// the one fit, metric and cut-cell tables.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine/progress/StageProgress.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"
#include "engine_inproc/deformation/FitResult.h"
#include "engine_inproc/package/PackageLevel.h"
#include "engine_inproc/package/PackageMemberResult.h"

namespace InProcess {

// What the package-3D workspace fills before its calculation. The arrays
// are the caller's and are only read.
struct SurfacePackageInput {
    // The deformation fit's settings; their fault lines name the faults.
    FitSettings settings{};
    // The coherence weight of each fault, in the order of the fault lines.
    KVS::Array<float> faultWeights{};
    // The grid's rotation in degrees.
    float angle = 0.0f;
    SurfacePackageSpec package{};
    // Rows in counts.row, columns in counts.col.
    CellPair cellCounts{};
    GridRect rect{};
    // The cells [windowLow, windowHigh).
    CellPair windowLow{};
    CellPair windowHigh{};
};

// The member-result lists of the levels being built, entry 0 the innermost.
// Destroying the stack destroys every list, last first, and each list's
// entries last first.
class PackageLevelStackStore {
public:
    PackageLevelStackStore() noexcept = default;
    PackageLevelStackStore(const PackageLevelStackStore&) = delete;
    PackageLevelStackStore& operator=(const PackageLevelStackStore&) = delete;
    ~PackageLevelStackStore();

    // Puts an empty list with room for `capacity` entries in front.
    // KVS::ERange for a negative capacity, KVS::EOverflow for a stack at
    // INT_MAX lists, KVS::EOutOfMemory; the stack is unchanged then.
    void PushFront(int32_t capacity);
    // Destroys entry 0 and moves the others down. KVS::ERange when empty.
    void PopFront();
    // Appends to entry 0 (within its capacity; KVS::EInternal otherwise).
    void Append(PackageMemberResult entry);
    // Entry `level` of the stack (0 the innermost).
    KVS::Array<PackageMemberResult>& At(int32_t level) const noexcept { return lists_.items[level]; }
    int32_t Count() const noexcept { return lists_.count; }
    PackageLevelStack View() const noexcept { return PackageLevelStack{lists_.items, lists_.count}; }

private:
    // Each list's entries are destroyed before the owner frees the block.
    KVS::OwnedArray<KVS::Array<PackageMemberResult>> lists_;
    KVS::OwnedArray<int32_t> capacities_;
};

// Fills the zeroed `result` with the package of `input`: its cut-cell
// record and one entry per member of the top-level package. The progress
// item hears the deformation fit and every level's solve; one that asks to
// stop ends the calculation with GTSR::Exeptions::EAborted.
// Failures of the deformation fit, the cut-cell mesh and the level solves
// pass unchanged (GTSR::Exeptions::EPackLimOverflow for 32 or more surfaces
// in one level among them); GTSR::Exeptions::EInvalidParam for a bad
// similarity link, or a data point, weight, factor, offset or fault weight
// anywhere in the tree that is not finite (before the deformation fit); KVS::ERange for malformed counts; KVS::EOutOfMemory. On a
// failure nothing stays allocated and `result` stays zeroed (it is then not
// to be released).
void BuildSurfacePackage(SurfacePackage& result, const SurfacePackageInput& input, StageProgress& progress);

// Builds one level into `level` (its cut-cell record and an empty result
// list): numbers and solves its surfaces between the neighbours `next` and
// `previous`, recurses into its nested packages and gives its interlayers
// their records, then fills level.results with the level's entries. The
// stack gains the level's list for the call and is as before afterwards,
// also on a failure (level.results is then left empty). The layered
// interlayers draw their fields from `random`, in member order, nested
// packages at their place. Failures as above.
SurfacePackage& BuildPackageLevel(SurfacePackage& level, const KVS::Array<float>& faultWeights,
                                  const SurfacePackageSpec& package, PackageLevelStackStore& stack,
                                  PackageNeighbour next, PackageNeighbour previous, PackageRandom& random,
                                  StageProgress& progress);

} // namespace InProcess
