// The in-memory input records of the flat 2D field task and of its attribute
// properties, as clients fill them: F records hold float reals, D records
// double reals, in the same fields and order. A record owns every array it
// points to (and each area record its triangles); blocks come from the C
// runtime heap so the client and the engine can free each other's blocks.
//
// Every layer and area array here may come from another process, so the
// engine checks counts and numbers (CheckFlatField2DInput*) before using them.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/GridMetric2D.h"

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
