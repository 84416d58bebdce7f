/*
 * Fits a displacement field to fault lines, as two grids for the depths z0 and z1. The settings
 * are checked first; then come the record with its map and window, the fault chains, and two
 * linear systems that get the same smoothing and matrix entries but opposite right-hand sides.
 * Solving them one after the other fills the record's grids, and the caller receives the record
 * holding one reference. The two public fits differ in the basis, with 3 or 2 coefficients per
 * direction, and in their options.
 */
#include <cmath>
#include <new>

#include "base/Exceptions.h"
#include "engine/spline/Containers.h"
#include "engine_inproc/deformation/DeformationSystem.h"
#include "engine_inproc/deformation/FaultChains.h"
#include "engine_inproc/deformation/FitResult.h"

namespace InProcess {

namespace {

// What the two fits differ in.
struct FitOptions {
    float gradientFactor;
    float curlDivFactor;
    bool holdBorder;
};

bool Finite(WorldPointF p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y); }

// Everything is read before anything is built: a non-finite fault point
// never meets the lattice nodes that the chain walk steps toward, and a
// non-finite weight turns every coefficient into NaN.
void CheckSettings(const FitSettings3& s, const FitOptions& options)
{
    const float* b = s.box;
    // Written as negated comparisons so that a NaN bound is refused as well. The box is x, y, z of
    // the low corner, then of the high one.
    if (s.rows < 1 || s.cols < 1 || !(b[3] > b[0]) || !(b[4] > b[1]) || !(b[2] < b[5]))
        throw GTSR::GRID::EInvalidMetric();
    // An infinite bound, or a box so wide or so fine that its cell size
    // leaves the floats, has no grid either.
    const float h = ((b[4] - b[1]) / float(s.rows) + (b[3] - b[0]) / float(s.cols)) * 0.5f;
    if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[3]) || !std::isfinite(b[4]) ||
        !std::isfinite(b[2]) || !std::isfinite(b[5]) || !std::isfinite(h) || !(h > 0.0f))
        throw GTSR::GRID::EInvalidMetric();
    for (float w : s.fitWeights)
        if (!std::isfinite(w))
            throw KVS::EParam();
    // gradientFactor needs no test, since both callers pass 0 or 1.
    if (!std::isfinite(s.dataWeight) || !std::isfinite(options.curlDivFactor))
        throw KVS::EParam();
    const KVS::DynArray<FaultLine>& lines = s.faultLines;
    if (lines.count < 0 || (lines.count > 0 && !lines.items))
        throw KVS::ERange();
    for (int32_t i = 0; i < lines.count; ++i) {
        const FaultLine& line = lines.items[i];
        if (line.count < 0 || (line.count > 0 && !line.quads))
            throw KVS::ERange();
        for (int32_t q = 0; q < line.count; ++q) {
            const FaultQuad& quad = line.quads[q];
            if (!Finite(quad.a0) || !Finite(quad.b0) || !Finite(quad.b1) || !Finite(quad.a1))
                throw KVS::EParam();
        }
    }
}

// The record with one reference, its map and window, and no grids or chains.
FitResult* NewFitResult(const FitSettings3& s, int K)
{
    const float* b = s.box;
    // Cells are square, with the mean of the box's cell height and width as edge: a box 8 wide and
    // 12 high in 4 by 4 cells gives (3 + 2) / 2 = 2.5, so the window covers 10 by 10.
    // CheckSettings tests the same formula and has to follow a change here.
    const float h = ((b[4] - b[1]) / float(s.rows) + (b[3] - b[0]) / float(s.cols)) * 0.5f;
    const CellWindow window =
        K == 3 ? MakeCellWindowPlus2(CellPair{0, 0}, CellPair{s.rows, s.cols})
               : MakeCellWindowPlus1(CellPair{0, 0}, CellPair{s.rows, s.cols});
    FitResult* fit = static_cast<FitResult*>(KVS::MemAlloc(sizeof(FitResult)));
    const double hd = h;
    const double inv2 = 1.0 / (hd * hd);
    *fit = FitResult{};
    fit->refCount = 1;
    fit->cellSize = h;
    fit->z0 = b[2];
    fit->z1 = b[5];
    // The forward step and origin, then the inverse: with h = 2.5 and b[0] = 10 the inverse step
    // is 0.4 and the offset -4, so x = 10 falls on grid column 0. The two zeros mean an unrotated
    // grid.
    fit->map = FitGridMap{hd, 0.0, double(b[0]), double(b[1]), inv2 * hd, 0.0, -(double(b[0]) * hd * inv2),
                          -(double(b[1]) * hd * inv2)};
    fit->window = window;
    return fit;
}

void BuildChains(FitResult& fit, const FitSettings3& s)
{
    const int32_t n = s.faultLines.count;
    if (n == 0)
        return;
    fit.faultChains = static_cast<FaultChainList*>(KVS::MemAllocArray(size_t(n), sizeof(FaultChainList)));
    for (int32_t i = 0; i < n; ++i)
        fit.faultChains[i] = FaultChainList{};
    // Set once the lists are empty and before the first is built, so that an exception from
    // BuildFaultChains leaves a record whose lists are either built or empty.
    fit.faultCount = n;
    for (int32_t i = 0; i < n; ++i)
        fit.faultChains[i] = BuildFaultChains(s, fit, i);
}

int64_t PairCount(const FitResult& fit)
{
    int64_t n = 0;
    for (int32_t i = 0; i < fit.faultCount; ++i)
        n += fit.faultChains[i].itemCount;
    return n;
}

// Each trace pair asks the displacement at its mid-point to reach its
// position at z0 (system 1) and at z1 (system 2).
template <int K>
void AddFaultData(DeformationFitSystem<K>* systems[2], const FitResult& fit, float dataWeight)
{
    // The weight enters squared: 0.5 gives N = 25, and its sign makes no difference.
    const double N = 100.0 * (double(dataWeight) * double(dataWeight));
    for (int32_t f = 0; f < fit.faultCount; ++f) {
        const FaultChainList& chains = fit.faultChains[f];
        for (int32_t k = 0; k < chains.itemCount; ++k) {
            const TracePair& p = chains.items[k];
            const double mx = (double(p.ax) + double(p.bx)) / 2, my = (double(p.ay) + double(p.by)) / 2;
            const CellPair cell = PointToCell(fit.window, mx, my);
            double bx[K], by[K];
            DeformationBasis<K>(mx - cell.col, bx);
            DeformationBasis<K>(my - cell.row, by);
            // Least squares for one point: the weights' outer product times N, 81 products for K =
            // 3, added for u and for v apart, with no coupling between them. Neither depth nor
            // target enters, so both systems get the same entries.
            for (DeformationFitSystem<K>* system : {systems[0], systems[1]})
                for (int i = 0; i < K; ++i)
                    for (int j = 0; j < K; ++j)
                        for (int i2 = 0; i2 < K; ++i2)
                            for (int j2 = 0; j2 < K; ++j2) {
                                const double s = by[i] * bx[j] * by[i2] * bx[j2] * N;
                                const PieceKey a{cell.row + i, cell.col + j, kDisplacementU};
                                const PieceKey b{cell.row + i2, cell.col + j2, kDisplacementU};
                                system->AddEntry(a, b, s);
                                system->AddEntry({a.i, a.j, kDisplacementV}, {b.i, b.j, kDisplacementV}, s);
                            }
            // Offsets from the mid-point to either trace: for ax = 2 and bx = 3 the mid-point is
            // 2.5, and the u targets are -0.5 for systems[0] and 0.5 for systems[1].
            const double target[2][2] = {{double(p.ax) - mx, double(p.ay) - my}, {double(p.bx) - mx, double(p.by) - my}};
            for (int sys = 0; sys < 2; ++sys)
                for (int i2 = 0; i2 < K; ++i2)
                    for (int j2 = 0; j2 < K; ++j2) {
                        const double r = by[i2] * bx[j2] * N;
                        systems[sys]->AddRhs({cell.row + i2, cell.col + j2, kDisplacementU}, target[sys][0] * r);
                        systems[sys]->AddRhs({cell.row + i2, cell.col + j2, kDisplacementV}, target[sys][1] * r);
                    }
        }
    }
}

// u of the first two coefficient columns and of the last one, v of the first
// two coefficient rows and of the last one.
void HoldBorder(DeformationFitSystemBase& system)
{
    // hi is one past the last coefficient. Near the corners both u and v are fixed; with just two
    // columns, lo.col + 1 and hi.col - 1 name the same one.
    const CellPair lo = system.LowCorner(), hi = system.HighCorner();
    for (int32_t row = lo.row; row < hi.row; ++row)
        for (int32_t col : {lo.col, lo.col + 1, hi.col - 1})
            system.Fix({row, col, kDisplacementU});
    for (int32_t col = lo.col; col < hi.col; ++col)
        for (int32_t row : {lo.row, lo.row + 1, hi.row - 1})
            system.Fix({row, col, kDisplacementV});
}

// The system's float solution as a displacement grid (zero before a solve).
void StoreGrid(DisplacementGrid& grid, const DeformationFitSystemBase& system)
{
    const int32_t rows = system.CoefficientRows(), cols = system.CoefficientCols();
    DisplacementGrid made{AllocTable2D<Displacement>(rows, cols), rows, cols};
    const float* solution = system.Solution();
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            // The solution runs row by row with u and v side by side: in 5 columns, row 1, column
            // 2 is q = 7, at entries 14 and 15.
            const int64_t q = int64_t(r) * cols + c;
            made.rows[r][c] = Displacement{solution[2 * q], solution[2 * q + 1]};
        }
    grid = made;
}

template <int K>
FitResult* Fit(const FitSettings3& s, const FitOptions& options, StageProgress& progress)
{
    CheckSettings(s, options);
    // From here the reference holder owns the record, so an exception in the chains, the assembly
    // or the solver releases it.
    FitResultRef fit(NewFitResult(s, K));
    BuildChains(*fit, s);

    DeformationElementMatrices<K> element;
    const float a = 0.0f;
    if constexpr (K == 3)
        BuildDeformationElementMatrices3(element, s.fitWeights, a, options.gradientFactor, options.curlDivFactor,
                                         double(fit->cellSize));
    else
        BuildDeformationElementMatrices2(element, s.fitWeights, a, options.gradientFactor, options.curlDivFactor,
                                         double(fit->cellSize));

    DeformationFitSystem<K> first(fit->window.lower, fit->window.upper);
    DeformationFitSystem<K> second(fit->window.lower, fit->window.upper);
    DeformationFitSystem<K>* systems[2] = {&first, &second};
    // Without a single trace pair nothing holds the displacement anywhere:
    // the energy has no unique minimum and zero is the one to take.
    if (PairCount(*fit) > 0) {
        for (DeformationFitSystem<K>* system : systems)
            AddDeformationSmoothing(*system, element, fit->window.lower, fit->window.upper);
        AddFaultData<K>(systems, *fit, s.dataWeight);
        if (options.holdBorder)
            for (DeformationFitSystem<K>* system : systems)
                HoldBorder(*system);
        // The systems are solved one by one, with a new solver and half of the progress range for
        // each, 0 to 0.5 and 0.5 to 1.
        for (int k = 0; k < 2; ++k) {
            InProcessTreeSolver solver;
            SolveAndStore(*systems[k], solver, progress, ProgressPoint(0.0, 1.0, 0.5 * k),
                          ProgressPoint(0.0, 1.0, 0.5 * (k + 1)), true);
        }
    }
    StoreGrid(fit->grids[0], first);
    StoreGrid(fit->grids[1], second);
    return fit.Release();
}

} // namespace

FitResult* FitSurface3(const FitSettings3& settings, StageProgress& progress)
{
    // Quadratic basis with fixed options: gradient factor 1, curlDivFactor 10 and a free border.
    // They are not read from the settings.
    return Fit<3>(settings, FitOptions{1.0f, 10.0f, false}, progress);
}

FitResult* FitSurface3(const FitSettings3& settings)
{
    SilentStageProgress silent;
    return FitSurface3(settings, silent);
}

FitResult* FitSurface2(const FitSettings& settings, StageProgress& progress)
{
    const bool noGradient = settings.noGradient != 0;
    // Linear basis. noGradient does two things at once: it sets the gradient factor to 0 and holds
    // the border.
    return Fit<2>(settings, FitOptions{noGradient ? 0.0f : 1.0f, settings.curlDivFactor, noGradient}, progress);
}

FitResult* FitSurface2(const FitSettings& settings)
{
    SilentStageProgress silent;
    return FitSurface2(settings, silent);
}

} // namespace InProcess
