// A quadratic B-spline field over a rectangle of cells of a first-generation
// grid: fitted by weighted least squares with a smoothing energy to the point
// layers of a definition, kept between optional upper- and lower-limit fields
// of the same grid, and sampled on a finer regular grid for display.
//
// Positions are (i, j) = CellPair {row, col}: i along world y (the rows of
// every table here), j along world x. A corner (i, j) lies at fine
// (j·15360, i·15360).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine/progress/StageProgress.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"
#include "engine_gen1/solver/MatrixAdapter.h"
#include "geometry/ConvexPieces.h"

namespace TSRO {

namespace GRID {

// A subrange that is empty or leaves its grid. Outside the coded family (a
// KVS::Exception handler does not catch it); it carries E_FAIL, the code
// its catch sites report.
struct EInvalidSubrange : KVS::UncodedFailure {
    explicit EInvalidSubrange(const char* why = nullptr, KVS::SourcePlace at = KVS::SourcePlace::current()) noexcept
        : KVS::UncodedFailure(why, at)
    {
        // A job's input made over such a range is refused with this.
        refusal = u"Сетка не содержит ячеек.";
    }
};

} // namespace GRID

// The field over the cells low <= (i, j) < high. Coefficient [r][c] belongs
// to grid position (low.i + r, low.j + c): (high - low + 2) rows and columns.
struct SubField {
    KVG::TsroGridMetricHolder metric;
    CellPair low{};
    CellPair high{};
    KVG::IntBox3 box{};
    KVG::RowTable<float> coefficients{};

    // Takes a reference to the metric and fills every coefficient with
    // `fill`. KVS::EOverflow when a corner times 15360 leaves int32;
    // TSRO::GRID::EInvalidSubrange for a subrange that is empty or leaves the
    // grid (or no grid at all); KVS::EOutOfMemory.
    SubField(const KVG::TsroGridMetricHolder& metric, CellPair low, CellPair high, float fill);
    SubField(SubField&& other) noexcept;
    SubField& operator=(SubField&& other) noexcept;
    SubField(const SubField&) = delete;
    SubField& operator=(const SubField&) = delete;
    // Frees the coefficients and drops the metric reference.
    ~SubField();

    int32_t CoefficientRows() const noexcept { return coefficients.rowCount; }
    int32_t CoefficientCols() const noexcept { return coefficients.colCount; }
};

// One point layer in fine units (PointLayerToSubField); an exact layer's
// points are met exactly besides their weighted terms.
using SubFieldLayer = KVG::GridSubFieldLayer;
using SubFieldPoint = KVG::SubFieldPoint;

// {items; count}, read only; count is checked before any item is.
template <class T>
struct SubFieldList {
    const T* items = nullptr;
    int32_t count = 0;
};

struct SubFieldDefinition {
    KVG::TsroGridMetricHolder metric;
    CellPair low{};
    CellPair high{};
    // w0 to w2 weigh the smoothing energy, w3 every data weight.
    TsroSurfaceWeights weights{};
    AnisotropyVector anisotropy{};
    SubFieldList<SubFieldLayer> layers{};
    SubFieldList<SubField> upperLimits{};
    SubFieldList<SubField> lowerLimits{};
};

// The field sampled on a regular grid. Sample (r, c) lies at world
// x = a·(c·h) + b·(r·h) + x0, y = a·(r·h) − b·(c·h) + y0; h in fine units.
struct SubFieldSamples {
    float a = 0.0f;
    float b = 0.0f;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float h = 0.0f;
    KVG::RowTable<float> values{};

    SubFieldSamples() noexcept = default;
    SubFieldSamples(SubFieldSamples&& other) noexcept;
    SubFieldSamples& operator=(SubFieldSamples&& other) noexcept;
    SubFieldSamples(const SubFieldSamples&) = delete;
    SubFieldSamples& operator=(const SubFieldSamples&) = delete;
    ~SubFieldSamples() { KVG::FreeTable2D(values); }
};

// Limit bits of a window position: a lower and an upper bound present, and
// the bound watched (it may still be turned into a constraint row).
constexpr uint8_t kSubFieldLower = 1;
constexpr uint8_t kSubFieldUpper = 2;
constexpr uint8_t kSubFieldWatched = 4;

// The passes the limit loop of a fit may take before it gives up with
// GTSR::Exeptions::ECalcImpossible: the engine's cap.
extern const int32_t kSubFieldLimitPassLimit;

// The normal equations of a field over its whole coefficient table, and its
// limits. Window positions are absolute; the limit tables are indexed
// relative to the window (row r = i - low.i).
class SubFieldProblem final : public MatrixAdapter {
public:
    // The window is the field's whole coefficient table; the field must
    // outlive the problem. KVS::ERange for a field whose table does not
    // match its subrange.
    explicit SubFieldProblem(const SubField& field);
    ~SubFieldProblem() override;

    // The field's coefficient at p (0 off its table).
    double FixedValue(CellPair p) const override;

    // Gathers the bounds of the limit fields on the window: of several upper
    // limits the smaller, of several lower limits the larger. Positions whose
    // bounds leave no room once the margins (taken as absolute values) are
    // off are fixed between them and never watched. The old bounds go
    // first. KVS::ERange for a limit field whose table does not match its
    // subrange; KVS::EOutOfMemory.
    void SetLimits(SubFieldList<SubField> upper, double upperMargin, SubFieldList<SubField> lower,
                   double lowerMargin);

    bool HasLimits() const noexcept { return upperTable_.rows || lowerTable_.rows; }
    int32_t Rows() const noexcept { return rows_; }
    int32_t Cols() const noexcept { return cols_; }
    // Relative window position (r, c); KVS::ERange outside the window.
    uint8_t BoundFlags(int32_t r, int32_t c) const;
    // NaN where the position has no such bound.
    double UpperBound(int32_t r, int32_t c) const;
    double LowerBound(int32_t r, int32_t c) const;
    // A watched bound that the current solution breaks by more than the
    // tolerance (its margin included).
    bool LowerViolated(int32_t r, int32_t c) const;
    bool UpperViolated(int32_t r, int32_t c) const;
    // By how much the current solution passes a watched bound (margin
    // included); NaN when the bound is not watched.
    double UpperExcess(int32_t r, int32_t c) const;
    double LowerExcess(int32_t r, int32_t c) const;

    // Watches the bound of position index r·Cols() + c again, or stops
    // watching it; an index off the window changes nothing.
    void Watch(int32_t index) noexcept;
    void Unwatch(int32_t index) noexcept;

    // A pass's excess of every window position (r Cols() + c): the upper
    // bound's, else the lower one's when larger, beyond the tolerance; NaN
    // for none; `upper` says whose.
    void FormExcesses(KVS::OwnedArray<double>& excess, KVS::OwnedArray<uint8_t>& upper) const;
    // Whether (r, c) holds the first largest of those excesses, row by row,
    // in the (2 kRadius + 1)² square around it: only that one gets a row in
    // the pass.
    bool FirstLargestInSquare(const double* excess, int32_t r, int32_t c) const noexcept;

    double UpperMargin() const noexcept { return upperMargin_; }
    double LowerMargin() const noexcept { return lowerMargin_; }
    CellPair Low() const noexcept { return WindowLow(); }

    // Half-width of the neighbourhood searched for the worst violation, and
    // the amount by which a bound must be broken to count (0.001 in single
    // precision).
    static constexpr int32_t kRadius = 3;
    static constexpr double kTolerance = double(0.001f);

private:
    void CheckPosition(int32_t r, int32_t c) const;
    void FreeLimits() noexcept;

    const SubField& field_;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    KVG::RowTable<double> upperTable_{};
    KVG::RowTable<double> lowerTable_{};
    double upperMargin_ = 0.0;
    double lowerMargin_ = 0.0;
    KVS::OwnedArray<uint8_t> boundFlags_; // rows_ x cols_, row-major; empty before SetLimits
};

// The data terms of one layer: every point inside the field's closed fine
// box adds its weighted term (weight w3 · point weight); an exact layer also
// gets one group of exact rows, one per such point. Points outside the box,
// and points whose value or weight is NaN or infinite, add nothing: such a
// point is skipped, as the single surface skips it, never fitted into a NaN
// field. Returns how many points took part with a term of non-zero weight
// or an exact row. KVS::ERange for a negative point count or a missing
// point array; KVS::EOutOfMemory.
int32_t AddSubFieldLayer(SubFieldProblem& problem, const SubField& field, const TsroSurfaceWeights& weights,
                         const SubFieldLayer& layer);

// Assembles, solves and writes the coefficients of a field made on the
// definition's metric and subrange. With limit fields over the subrange the
// solve takes the first half of [from, to] and the limit loop the rest;
// without, the solve takes it all. Failures of the solver pass on
// (TSRO::SOLV::ECalcImpossible, GTSR::Exeptions::EAborted when the progress
// item asks to stop, in the solve or before any pass of the loop),
// GTSR::Exeptions::ECalcImpossible when the loop would start pass
// passLimit + 1; TSRO::SOLV::ECalcImpossible, before any solve, for a fit
// that no data point takes part in (the smoothing alone has no unique
// minimum); KVS::ERange for a negative or dangling list; the coefficients
// are then as they were.
void FitSubField(SubField& field, const SubFieldDefinition& definition, StageProgress& progress, double from,
                 double to, int32_t passLimit = kSubFieldLimitPassLimit);

// A field on the definition's metric and subrange, fitted. Failures as
// SubField and FitSubField.
SubField SubFieldCreate(const SubFieldDefinition& definition, StageProgress& progress, double from, double to,
                        int32_t passLimit = kSubFieldLimitPassLimit);

// The field sampled a times per cell side ((cells·a + 1) samples along each
// index). KVS::EInternal unless a is positive and divides 15360;
// KVS::EOverflow for a count beyond int32; KVS::EOutOfMemory.
SubFieldSamples TessellateSubField(const SubField& field, int32_t a);

// rows × cols floats set to value (no block when either is 0). KVS::ERange
// for a negative size; KVS::EOutOfMemory with nothing left behind.
KVG::RowTable<float> AllocFilledFloatTable(int32_t rows, int32_t cols, float value);

} // namespace TSRO
