// The model of the 3D field workspace, free of windows: the box and grid of
// the field with the rules that couple its cell counts, the smoothing weight
// of the track bar, the level list, the value layers and the input record of
// the flat 3D field task built from all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/TaskInputs.h"
#include "platform/ui/CommCtrl.h"

class TemplateStore;
struct TemplateWeights;

// The box of the field, its value range and its spline grid. The rules below
// keep x0 < x1, y0 < y1, z0 < z1, vmin < vmax and every count within its range.
struct CubeParams {
    int32_t cellsX = 25;
    int32_t cellsY = 25;
    int32_t cellsZ = 25;
    int32_t multiplier = 2;
    float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f;
    float vmin = 0.0f;
    float x1 = 100.0f, y1 = 100.0f, z1 = 100.0f;
    float vmax = 1.0f;
};

namespace CubeRules {

constexpr int32_t kMaxLateralCells = 1000;
constexpr int32_t kMaxVerticalCells = 100;
constexpr int32_t kMaxMultiplier = 6;

enum class Range { X, Y, Z, Value };

// The lateral cells stay square: the count across the other lateral axis
// is ceil(otherSpan × n / span), in float, then bounded to
// 1 … kMaxLateralCells (a NaN or a quotient beyond the bound never reaches
// the int conversion).
int32_t DerivedLateralCells(float otherSpan, int32_t n, float span) noexcept;

// A user's valid entry. False (and the block unchanged) for a value outside
// its range, or for a pair whose end is not above its start.
bool SetCellsX(CubeParams& cube, int32_t n) noexcept; // re-derives cellsY
bool SetCellsY(CubeParams& cube, int32_t n) noexcept; // re-derives cellsX
bool SetCellsZ(CubeParams& cube, int32_t n) noexcept;
bool SetMultiplier(CubeParams& cube, int32_t m) noexcept;
// X and Y re-derive cellsY from cellsX; the value range is stored as well.
bool SetRange(CubeParams& cube, Range range, float start, float end) noexcept;
bool IsValidPair(float start, float end) noexcept;

// What the page shows, always from the block itself.
float LateralStep(const CubeParams& cube) noexcept;  // (x1 - x0) / (m × cellsX)
float VerticalStep(const CubeParams& cube) noexcept; // (z1 - z0) / (m × cellsZ)
// The lateral cell width (x1 - x0) / cellsX, in float as m × LateralStep.
float CellWidth(const CubeParams& cube) noexcept;

} // namespace CubeRules

// The smoothing weight of the volume parameters and the position of its
// track bar (0 … 300, 1.0 at the centre 150).
namespace VolumeWeight {

constexpr int32_t kTrackMinimum = 0;
constexpr int32_t kTrackMaximum = 300;
constexpr int32_t kTrackCentre = 150;

// exp(±d² × 0.0004) with d = position - 150, the sign of d.
double OfTrackPosition(int32_t position) noexcept;
// 0 for w ≤ 0 (or NaN); else sign(ln w) × sqrt(|ln w|) × 50 + 150 truncated
// toward zero, bounded to the track's range before the conversion.
int32_t TrackPosition(float weight) noexcept;

} // namespace VolumeWeight

struct LevelEntry {
    float value;
    COLORREF colour;
};

namespace Levels {

constexpr int32_t kInitialCount = 11;
constexpr int32_t kMinCount = 2;
constexpr int32_t kMaxCount = 21;

// Entry i of n ≥ 2: ((n-1-i) × lo + i × hi) / (n-1) in float, each colour
// byte (i × end + (n-1-i) × start) / (n-1) truncated.
LevelEntry MakeEntry(int32_t i, int32_t n, float lo, float hi, COLORREF start, COLORREF end) noexcept;
// KVS::ERange for n outside kMinCount … kMaxCount.
std::vector<LevelEntry> Generate(int32_t n, float lo, float hi, COLORREF start, COLORREF end);

} // namespace Levels

struct Field3dPoint {
    float x, y, z;
    float value;
};

struct Field3dValueLayer {
    std::u16string name = u"значения в точках";
    std::vector<Field3dPoint> points;
    float weight = 1.0f;
    bool exact = false;
};

// Rows "x, y, z, value" of a text file (fields apart by commas, semicolons,
// tabs or spaces; C-locale numbers; empty lines skipped). On success the
// points replace `points` and 0 is returned; else the 1-based number of the
// first row that is not four finite numbers, and `points` stays as it was.
int32_t ParsePointRows(const std::string& text, std::vector<Field3dPoint>& points);

enum class SolverMethod3D { Factorisation, Preconditioned, ConjugateGradients, None };

struct SolverChoice3D {
    SolverMethod3D method = SolverMethod3D::Factorisation;
    float preconditionedResidual = 1e-6f;
    float gradientsResidual = 1e-6f;
    bool useAvx = true;
    int32_t threads = 4;
};

// Fills a zeroed record: the counts and box of the cube, rotation 0, the
// weights, the solver option and one point set per layer in layer order
// (an empty one for a layer without points). On failure the record is
// destroyed again and the exception passes on.
void FillFlatField3DInput(FlatField3DInputF& record, const CubeParams& cube, const TemplateWeights& weights,
                          const SolverChoice3D& solver, const std::vector<Field3dValueLayer>& layers);
