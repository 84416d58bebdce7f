// The in-memory input records of the flat 2D field task and of its attribute
// properties, and of the flat 3D field task, as clients fill them: F records
// hold float reals, D records double reals, in the same fields and order. A
// record owns every array it points to (and each area record its triangles);
// blocks come from the C runtime heap so the client and the engine can free
// each other's blocks.
//
// Every layer and area array here may come from another process, so the
// engine checks counts and numbers (CheckFlatField2DInput*,
// CheckFlatField3DInput*) before using them.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"

template <class Real>
struct ValuePointT {
    Real x, y;
    Real value;
    Real weight;
    uint8_t exact; // the field passes through the value
};

template <class Real>
struct NormalPointT {
    Real x, y;
    Real nx, ny, nz; // a normal of the surface z = f(x, y), of any length
    Real normalWeight;
    Real value;
    Real valueWeight;
    uint8_t exact; // the gradient is imposed as hard rows
};

// A one-sided bound of the field at a point; an infinite value is inert.
template <class Real>
struct PointLimitT {
    Real x, y;
    Real value;
    uint8_t isUpper;
};

template <class Real>
struct AreaTriangleT {
    Real x1, y1, x2, y2, x3, y3;
};

// Bounds over an area (the union of its triangles); NaN: no such bound.
template <class Real>
struct AreaLimitT {
    KVS::Array<AreaTriangleT<Real>> triangles;
    Real upper;
    Real lower;
    uint8_t invertUpper;
    uint8_t invertLower;
};

// A prescribed integral over an area, or over the rest of the cell window
// when inverted.
template <class Real>
struct AreaIntegralT {
    KVS::Array<AreaTriangleT<Real>> triangles;
    Real value;
    uint8_t invert;
};

template <class Real>
struct SurfaceWeightsT {
    Real ws, wg, wd, wp;
};

template <class Real>
struct AnisotropyT {
    Real x, y;
};

template <class Real>
struct FlatField2DInputT {
    using RealType = Real;
    using ValueLayer = KVS::Array<ValuePointT<Real>>;
    using NormalLayer = KVS::Array<NormalPointT<Real>>;
    using PointLimitLayer = KVS::Array<PointLimitT<Real>>;

    struct {
        Real x, y;
    } origin;
    Real cellStep;
    Real angle; // degrees
    KVS::DynArray<ValueLayer> valueLayers;
    KVS::DynArray<NormalLayer> normalLayers;
    KVS::DynArray<PointLimitLayer> pointLimitLayers;
    KVS::DynArray<AreaLimitT<Real>> areaLimits;
    KVS::DynArray<AreaIntegralT<Real>> areaIntegrals;
    CellPair windowLow;
    CellPair windowHigh; // exclusive
    SurfaceWeightsT<Real> weights;
    AnisotropyT<Real> anisotropy;
    Real lowerBound; // +-infinity: none
    Real upperBound;
    Real constraintPrecision;
    uint8_t cutExcess;
    uint8_t useAvx;
};

using ValuePointF = ValuePointT<float>;
using ValuePointD = ValuePointT<double>;
using NormalPointF = NormalPointT<float>;
using NormalPointD = NormalPointT<double>;
using PointLimitF = PointLimitT<float>;
using PointLimitD = PointLimitT<double>;
using AreaTriangleF = AreaTriangleT<float>;
using AreaTriangleD = AreaTriangleT<double>;
using AreaLimitF = AreaLimitT<float>;
using AreaLimitD = AreaLimitT<double>;
using AreaIntegralF = AreaIntegralT<float>;
using AreaIntegralD = AreaIntegralT<double>;

static_assert(sizeof(ValuePointF) == 20 && sizeof(ValuePointD) == 40);
static_assert(sizeof(NormalPointF) == 36 && sizeof(NormalPointD) == 72);
static_assert(sizeof(PointLimitF) == 16 && sizeof(PointLimitD) == 32);
static_assert(sizeof(AreaTriangleF) == 24 && sizeof(AreaTriangleD) == 48);

// The relief record. A deterministic property has the same layout.
struct FlatField2DInputF : FlatField2DInputT<float> {
    // Copies every scalar and takes over the five layer arrays, leaving the
    // source's array places {null, 0, 0}; cannot fail.
    static void MoveConstruct(FlatField2DInputF* target, FlatField2DInputF* source) noexcept;
    // Frees the five layer arrays in place (the block stays), leaving them empty.
    static void DestroyMembers(FlatField2DInputF* record) noexcept;
};
struct FlatField2DInputD : FlatField2DInputT<double> {
    static void MoveConstruct(FlatField2DInputD* target, FlatField2DInputD* source) noexcept;
    static void DestroyMembers(FlatField2DInputD* record) noexcept;
};

using DeterminedPropertyInputF = FlatField2DInputF;
using DeterminedPropertyInputD = FlatField2DInputD;

struct DetAttributeInput {
    static void MoveConstruct(FlatField2DInputF* target, FlatField2DInputF* source) noexcept
    {
        FlatField2DInputF::MoveConstruct(target, source);
    }
};

// ---------------------------------------------------------------------------
// The rifted 2D field task

// One straight piece of a rift line, world coordinates.
template <class Real>
struct RiftSegmentT {
    Real ax, ay; // first end point
    Real bx, by; // second end point
};
using RiftSegmentF = RiftSegmentT<float>;
using RiftSegmentD = RiftSegmentT<double>;
static_assert(sizeof(RiftSegmentF) == 16 && sizeof(RiftSegmentD) == 32);

// The grid and data layers of the flat record without area integrals, plus
// the rift lines and one coherence weight per rift (in rift order; it enters
// the equations squared). Nothing is checked when the record is set or
// carried: the rifted builder judges it when the task runs.
template <class Real>
struct RiftField2DInputT {
    using RealType = Real;
    using Rift = KVS::Array<RiftSegmentT<Real>>;
    using ValueLayer = KVS::Array<ValuePointT<Real>>;
    using NormalLayer = KVS::Array<NormalPointT<Real>>;
    using PointLimitLayer = KVS::Array<PointLimitT<Real>>;

    struct {
        Real x, y;
    } origin;
    Real cellStep;
    Real angle; // degrees
    CellPair windowLow;
    CellPair windowHigh; // exclusive
    KVS::DynArray<Rift> rifts;
    KVS::DynArray<ValueLayer> valueLayers;
    KVS::DynArray<NormalLayer> normalLayers;
    KVS::DynArray<PointLimitLayer> pointLimitLayers;
    KVS::DynArray<AreaLimitT<Real>> areaLimits;
    SurfaceWeightsT<Real> weights;
    AnisotropyT<Real> anisotropy;
    KVS::DynArray<Real> coherenceWeights;
    Real lowerBound; // +-infinity: none
    Real upperBound;
    Real constraintPrecision;
    uint8_t cutExcess;
    uint8_t useAvx;
};

// Moving takes over every array (rifts with their segment blocks, layers,
// area records with their triangles, the coherence array) and leaves the
// source's arrays {null, 0, 0}; cannot fail. DestroyMembers frees them in
// place (the block stays), leaving them empty.
struct RiftField2DInputF : RiftField2DInputT<float> {
    static void MoveConstruct(RiftField2DInputF* target, RiftField2DInputF* source) noexcept;
    static void DestroyMembers(RiftField2DInputF* record) noexcept;
};
struct RiftField2DInputD : RiftField2DInputT<double> {
    static void MoveConstruct(RiftField2DInputD* target, RiftField2DInputD* source) noexcept;
    static void DestroyMembers(RiftField2DInputD* record) noexcept;
};

template <class Real>
struct StochasticPropertyInputT {
    using RealType = Real;
    using ValueLayer = KVS::Array<ValuePointT<Real>>;

    struct {
        Real x, y;
    } origin;
    Real cellStep;
    Real angle;
    KVS::DynArray<ValueLayer> trendLayers;
    KVS::DynArray<ValueLayer> conditionLayers;
    CellPair windowLow;
    CellPair windowHigh;
    SurfaceWeightsT<Real> weights;
    AnisotropyT<Real> anisotropy;
    int32_t realisationCount;
    Real sigmaFactor;
    uint8_t useAvx;
};

struct StochasticPropertyInputF : StochasticPropertyInputT<float> {
    static void MoveConstruct(StochasticPropertyInputF* target, StochasticPropertyInputF* source) noexcept;
    // Frees the two layer arrays (the second first) in place.
    static void DestroyMembers(StochasticPropertyInputF* record) noexcept;
};
struct StochasticPropertyInputD : StochasticPropertyInputT<double> {
    static void MoveConstruct(StochasticPropertyInputD* target, StochasticPropertyInputD* source) noexcept;
    static void DestroyMembers(StochasticPropertyInputD* record) noexcept;
};

// The record of the flat stochastic process task has the layout of a
// stochastic property, and travels as one.
using FlatProcess2DInputF = StochasticPropertyInputF;
using FlatProcess2DInputD = StochasticPropertyInputD;

// ---------------------------------------------------------------------------
// The flat 3D field task

// A measured value in space. The 3D workspace fills `exact`; the 3D fit does
// not read it.
template <class Real>
struct Point3DT {
    Real x, y, z;
    Real value;
    Real weight;
    uint8_t exact;
};
using Point3DF = Point3DT<float>;
using Point3DD = Point3DT<double>;
static_assert(sizeof(Point3DF) == 24 && sizeof(Point3DD) == 48);

// The linear solver of a 3D fit, a tagged option whose cell lives on the C
// runtime heap: kinds 1 and 2 hold one double (the relative residual, a
// double in both record precisions), kind 3 a one-byte cell without content,
// kind 0 no cell. Kinds 0 and 3 both mean the direct factorisation.
enum SolverKind3D : int32_t {
    kSolver3DNoChoice = 0,
    kSolver3DConjugateGradients = 1,
    kSolver3DPreconditioned = 2,
    kSolver3DDirect = 3,
};
struct SolverOption3D {
    int32_t kind;
    void* cell;
};

// True for the kinds whose cell is a relative residual.
constexpr bool SolverKindHasResidual(int32_t kind) noexcept
{
    return kind == kSolver3DConjugateGradients || kind == kSolver3DPreconditioned;
}

template <class Real>
struct WorldCorner3T {
    Real x, y, z;
};

template <class Real>
struct FlatField3DInputT {
    using RealType = Real;
    using PointLayer = KVS::Array<Point3DT<Real>>;

    struct {
        int32_t nz, ny, nx; // cells along z, the grid's y axis and its x axis
    } cellCounts;
    WorldCorner3T<Real> lowCorner; // the grid origin
    WorldCorner3T<Real> highCorner;
    Real angle; // rotation of the horizontal axes, degrees
    KVS::DynArray<PointLayer> pointLayers;
    SurfaceWeightsT<Real> weights; // wp multiplies every point weight
    SolverOption3D solver;
    uint8_t useAvx;
};

// Copying the scalars and taking over the layers and the solver cell leaves
// the source {null, 0, 0} and {kind 0, null}; cannot fail. DestroyMembers
// frees every layer, the layer array and the solver cell in place.
struct FlatField3DInputF : FlatField3DInputT<float> {
    static void MoveConstruct(FlatField3DInputF* target, FlatField3DInputF* source) noexcept;
    static void DestroyMembers(FlatField3DInputF* record) noexcept;
};
struct FlatField3DInputD : FlatField3DInputT<double> {
    static void MoveConstruct(FlatField3DInputD* target, FlatField3DInputD* source) noexcept;
    static void DestroyMembers(FlatField3DInputD* record) noexcept;
};

// ---------------------------------------------------------------------------
// The rifted package task

// A surface of a package may be drawn toward another surface of the package
// tree: the member at position `target` of the package `level` nesting
// levels out from the surface's own package (0: its own package).
template <class Real>
struct SimilarityLinkT {
    int32_t level;
    int32_t target;
    Real weight;
};
using SimilarityLinkF = SimilarityLinkT<float>;
using SimilarityLinkD = SimilarityLinkT<double>;
static_assert(sizeof(SimilarityLinkF) == 12 && sizeof(SimilarityLinkD) == 16);

// The kinds of a package member; a member of kind 0 is an empty entry.
enum PackageMemberKind : int32_t {
    kPackageMemberEmpty = 0,
    kPackageMemberSurface = 1,
    kPackageMemberInterlayer = 2,
    kPackageMemberNested = 3,
};

// {kind, owned payload}: a PackageSurfaceInputT, one int32 for an
// interlayer (the client sends 1), a nested PackageInputT; null for kind 0.
// A member of any other kind owns nothing.
struct PackageMemberInput {
    int32_t kind;
    void* payload;
};

// One surface: its data layers as in the flat record (only the value layers
// are fitted), the weights and offsets of its links with its previous
// neighbour (the nearest surface after it in its package, below it) and its
// next one (the nearest before it, above), and its similarity links.
template <class Real>
struct PackageSurfaceInputT {
    using ValueLayer = KVS::Array<ValuePointT<Real>>;
    using NormalLayer = KVS::Array<NormalPointT<Real>>;
    using PointLimitLayer = KVS::Array<PointLimitT<Real>>;

    KVS::DynArray<ValueLayer> valueLayers;
    KVS::DynArray<NormalLayer> normalLayers;
    KVS::DynArray<PointLimitLayer> pointLimitLayers;
    KVS::DynArray<AreaLimitT<Real>> areaLimits;
    KVS::DynArray<AreaIntegralT<Real>> areaIntegrals;
    Real prevSimilarityWeight;
    Real independenceWeight;
    Real nextSimilarityWeight;
    uint8_t prevDisagreement; // 1: may cross its previous neighbour
    uint8_t nextDisagreement;
    Real prevOffset; // the least distance kept to the previous neighbour
    Real nextOffset;
    KVS::DynArray<SimilarityLinkT<Real>> similarityLinks;
};
using PackageSurfaceInputF = PackageSurfaceInputT<float>;
using PackageSurfaceInputD = PackageSurfaceInputT<double>;

// A package (the root or a nested one): the smoothing of its surfaces and
// its members in package order, the first member on top.
template <class Real>
struct PackageInputT {
    SurfaceWeightsT<Real> weights;
    AnisotropyT<Real> anisotropy;
    Real lowerBound; // +-infinity: none
    Real upperBound;
    Real constraintPrecision;
    uint8_t cutExcess;
    uint8_t useAvx;
    KVS::DynArray<PackageMemberInput> members;
};
using PackageInputF = PackageInputT<float>;
using PackageInputD = PackageInputT<double>;

// The grid, the rifts with their coherence weights and the package tree.
// The second window is carried with the record and not read by the engine.
template <class Real>
struct RiftPackageInputT {
    using RealType = Real;
    using Rift = KVS::Array<RiftSegmentT<Real>>;

    struct {
        Real x, y;
    } origin;
    Real cellStep;
    Real angle; // degrees
    CellPair windowLow;
    CellPair windowHigh; // exclusive
    KVS::DynArray<Rift> rifts;
    PackageInputT<Real> rootPackage;
    CellPair secondWindowLow;
    CellPair secondWindowHigh;
    KVS::DynArray<Real> coherenceWeights;
};

// Moving copies every scalar and takes over the rifts, the root package's
// members (with everything below them) and the coherence weights, leaving
// the source's three arrays {null, 0, 0}; cannot fail. DestroyMembers frees
// the coherence weights, the members (last first) and the rifts in place.
struct RiftPackageInputF : RiftPackageInputT<float> {
    static void MoveConstruct(RiftPackageInputF* target, RiftPackageInputF* source) noexcept;
    static void DestroyMembers(RiftPackageInputF* record) noexcept;
};
struct RiftPackageInputD : RiftPackageInputT<double> {
    static void MoveConstruct(RiftPackageInputD* target, RiftPackageInputD* source) noexcept;
    static void DestroyMembers(RiftPackageInputD* record) noexcept;
};

// Frees every member of a list (last first) with its payload by kind
// (Real: the record's precision), then the list; the list is empty
// afterwards. FreePackageMember frees one member's payload and leaves the
// entry {0, null}.
template <class Real>
void FreePackageMembers(KVS::DynArray<PackageMemberInput>& members) noexcept;
template <class Real>
void FreePackageMember(PackageMemberInput& member) noexcept;
