// One level of a surface package: its surfaces share one fault-cut
// surface's cut cells and coefficient numbering, each with its own
// coefficients, and are fitted together. The energy is each surface's
// smoothing and fault coherence, the smoothing of the difference of every
// pair of surfaces (their similarity), and each surface's weighted data
// misfit, exact points also as equality rows. Later surfaces lie above
// earlier ones by their gaps, and the level between its fixed neighbours;
// those limits are held by the engine's active-set loop on the kind-3
// active set of the in-process solver.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/package/PackageBandMatrix.h"
#include "engine/progress/StageProgress.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"
#include "engine_inproc/package/PackageMemberResult.h"

namespace InProcess {

// A similarity towards member `member` of the package `level` levels
// further out (0: the surface's own package); the member must be a surface.
struct PackageSimilarityLink {
    int32_t level = 0;
    int32_t member = 0;
    float weight = 0.0f;
};

struct PackageSurfaceSpec {
    KVS::Array<KVS::Array<DepthValuePoint>> layers{};
    float similarityPrev = 0.0f;
    float weight = 0.0f;
    float similarityNext = 0.0f;
    // No limit keeps the surface apart from the previous (next) one.
    uint8_t unconformPrev = 0;
    uint8_t unconformNext = 0;
    float offsetPrev = 0.0f;
    float offsetNext = 0.0f;
    KVS::Array<PackageSimilarityLink> links{};
};

// The random field of a layered interlayer has layerCount cells in depth.
struct LayeredInterlayerSpec {
    int32_t reserved = 0;
    int32_t layerCount = 0;
};

struct SurfacePackageSpec;

// {kind (PackageMemberKind), payload}: a PackageSurfaceSpec for a surface,
// a LayeredInterlayerSpec for a layered interlayer, a SurfacePackageSpec
// for a nested package; an interlayer's payload is not read.
struct PackageMemberSpec {
    int32_t kind = kPackageNoMember;
    const void* payload = nullptr;

    // The payload of a member of that kind; KVS::EInvalidPtr for a null one.
    const PackageSurfaceSpec& Surface() const;
    const SurfacePackageSpec& Nested() const;
};

struct SurfacePackageSpec {
    // Smoothing: value, gradient and curvature weights, then the data
    // weights' factor.
    float weights[4]{};
    float curvatureScale = 1.0f;
    float anisotropyU = 1.0f;
    float anisotropyV = 0.0f;
    float limitTolerance = 0.001f;
    // Clamp every level's solution onto its limits after the solve.
    uint8_t clampToLimits = 0;
    // Factorise with the AVX kernels where the processor and the system
    // have them (the SSE2 ones otherwise). The two round differently, so a
    // caller that compares against results made without AVX clears it.
    uint8_t useAvx = 1;
    KVS::Array<PackageMemberSpec> members{};
};

// A fixed surface just outside a level and the gap it keeps towards it.
struct PackageNeighbour {
    const FittedFaultSurface* surface = nullptr;
    float offset = 0.0f;
};

// The member results of the levels being built: entry 0 the level itself,
// entry L the level L packages further out.
struct PackageLevelStack {
    const KVS::Array<PackageMemberResult>* levels = nullptr;
    int32_t count = 0;
};

// The level's surfaces and their similarity weights.
struct PackageLevelSimilarity {
    KVS::OwnedBlock<int32_t> memberToSurface; // per member; INT_MAX for a non-surface
    KVS::OwnedBlock<int32_t> surfaceToMember; // per surface
    KVS::OwnedBlock<float> weights;           // e x e, row s for surface s
    int32_t surfaceCount = 0;
};

// Numbers the package's surfaces and builds their similarity weights: each
// surface's own weight on the diagonal, its weights towards the previous
// and next surfaces beside it (on the diagonal for the level's first and
// last), and its links of level 0 added; links to outer levels are checked
// against the stack (a surface there) and add nothing.
// GTSR::Exeptions::EInvalidParam for a link of negative level, an index out
// of range or a target that is not a surface; KVS::ERange for malformed
// counts; KVS::EInvalidPtr for a surface without its payload.
PackageLevelSimilarity BuildPackageLevelSimilarity(const SurfacePackageSpec& package, const PackageLevelStack& stack);

// One non-finite number of a data point would reach every coefficient of
// its level through the solve, so a package with one is refused, not
// fitted: GTSR::Exeptions::EInvalidParam for a data point of one of the
// package's surfaces (with `nested`, of its nested packages' too) whose x,
// y, z, value or weight is not finite, and as well for a package weight,
// curvature scale, anisotropy or limit tolerance, a surface's similarity,
// weight or offset, or a link's weight that is not finite. KVS::ERange for
// malformed counts,
// KVS::EInvalidPtr for a member without its payload.
void CheckPackageData(const SurfacePackageSpec& package, bool nested);

// Fits the level's surfaces (e = similarity.surfaceCount of them) on the
// cut-cell record `level` and writes the solution into `coefficients` (e
// arrays of level.coefficientCount floats, left untouched on a failure).
// The progress item hears the solve from 0 to 1; one that asks to stop ends
// it with GTSR::Exeptions::EAborted.
// GTSR::Exeptions::EPackLimOverflow for more than 31 surfaces;
// KVS::EOverflow when e times the coefficient count leaves int32;
// KVS::EInternal for a data point of a cut cell's cell that no cut cell
// holds, or an inconsistent cut-cell record; KVS::ERange for malformed
// counts or coefficient arrays that are too short;
// GTSR::Exeptions::EInvalidParam for a zero anisotropy or a data point
// that is not finite (CheckPackageData, before anything is built);
// GTSR::Exeptions::ECalcImpossible when the solver cannot factorise.
void SolveSurfacePackageLevel(const FaultSurface& level, const PackageLevelSimilarity& similarity,
                              float* const* coefficients, const KVS::Array<float>& faultWeights,
                              const SurfacePackageSpec& package, PackageNeighbour next, PackageNeighbour previous,
                              StageProgress& progress);

// The neighbour rule of a level's limit scan: whether coefficient p of node
// (row, col) holds the first largest of `excess` (per coefficient of one
// surface; NaN for none) among the coefficients that share a cut cell
// with it, met cell by cell (an uncut cell by its nodes), cut by cut and
// row by row, p among them. Only that one gets a row in a pass.
bool FirstLargestOfItsCutCells(const FaultSurface& level, int32_t row, int32_t col, int32_t p, const double* excess);

// The gaps a level's surface s keeps after it (its offsetNext and the
// deepest nested packages before the next surface) and before it.
double PackageGapAfter(const SurfacePackageSpec& package, int32_t member);
double PackageGapBefore(const SurfacePackageSpec& package, int32_t member);

} // namespace InProcess
