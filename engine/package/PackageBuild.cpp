/*
 * Builds the result tree of a rifted package from its input tree. BuildRiftPackage clears the
 * result and calls BuildInto, which prepares the grid metric, the rift geometry and a root node,
 * then starts BuildPackageTree. That function solves the surfaces of one package together through
 * SolvePackageLevel and afterwards descends into nested packages and creates interlayers. The
 * order matters, because the finished surfaces bound what lies between them. BuildRun carries the
 * state shared by the recursion: the count of solved surfaces behind the progress values and the
 * stack of enclosing member lists.
 */
#include "engine/package/PackageBuild.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine/field2d/CurvatureGuard.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/SolverInterface.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/package/PackageSurfaceModel.h"
#include "engine/rift/RiftNumbering.h"
#include "engine/rift/RiftPointKernels.h"

namespace {

using KVS::CheckedAdd;

// The payload is untyped, so the kind is checked before the cast. Real must be the type the input
// was made with, as nothing here can detect a mismatch.
template <class Real>
const PackageSurfaceInputT<Real>& SurfaceOf(const PackageMemberInput& m)
{
    if (m.kind != kPackageMemberSurface || !m.payload)
        throw KVS::ERange();
    return *static_cast<const PackageSurfaceInputT<Real>*>(m.payload);
}

// Null means the member is of another kind, so callers use the result as their test. A nested
// member without a payload throws instead of passing for another kind.
template <class Real>
const PackageInputT<Real>* NestedOf(const PackageMemberInput& m)
{
    if (m.kind != kPackageMemberNested)
        return nullptr;
    if (!m.payload)
        throw KVS::EInvalidPtr();
    return static_cast<const PackageInputT<Real>*>(m.payload);
}

// A list read from a stream: its count and items agree.
template <class T>
void RequireMembers(const KVS::DynArray<T>& members)
{
    if (members.count < 0 || (members.count > 0 && !members.items))
        throw KVS::ERange();
}

// The thickest nested package among members [from, to) stepping by `step`
// until the first surface.
template <class Real>
Real NestedThickness(const PackageInputT<Real>& level, int32_t from, int32_t step, bool previousSide)
{
    // Nested packages with no surface between them share one gap, so the largest counts and not
    // their sum. A start outside the list gives 0, which covers the first and the last member.
    Real largest = Real(0);
    for (int32_t n = from; n >= 0 && n < level.members.count; n += step) {
        const PackageMemberInput& m = level.members.items[n];
        if (m.kind == kPackageMemberSurface)
            break;
        if (const PackageInputT<Real>* nested = NestedOf<Real>(m))
            largest = std::max(largest, SumMemberValues(*nested, previousSide));
    }
    return largest;
}

} // namespace

// Walks the whole tree, checking each list before reading it. Interlayers and empty members add
// nothing, and the total is the denominator of the build's progress.
template <class Real>
int32_t CountPackageSurfaces(const PackageInputT<Real>& level)
{
    RequireMembers(level.members);
    int32_t total = 0;
    for (const PackageMemberInput& m : level.members) {
        if (m.kind == kPackageMemberSurface)
            total = CheckedAdd(total, 1);
        else if (const PackageInputT<Real>* nested = NestedOf<Real>(m))
            total = CheckedAdd(total, CountPackageSurfaces(*nested));
    }
    return total;
}

// Adds up the offsets of one side over the surfaces, plus the thickest nested package waiting
// before each. A surface with offset 2, nested packages of 3 and 5, then a surface with offset 1
// give 2 + (5 + 1) = 8. The thickness held in `pending` joins the total at the next surface.
template <class Real>
Real SumMemberValues(const PackageInputT<Real>& package, bool previousSide)
{
    RequireMembers(package.members);
    Real total = Real(0), pending = Real(0);
    for (const PackageMemberInput& m : package.members) {
        if (m.kind == kPackageMemberSurface) {
            const PackageSurfaceInputT<Real>& s = SurfaceOf<Real>(m);
            total += pending + (previousSide ? s.prevOffset : s.nextOffset);
            pending = Real(0);
        } else if (const PackageInputT<Real>* nested = NestedOf<Real>(m)) {
            pending = std::max(pending, SumMemberValues(*nested, previousSide));
        }
    }
    return total;
}

// The next surface is the one earlier in the member list, since levels are numbered from the last
// member up. For surface, nested, surface and index 2, the gap is the nested package's thickness
// plus the nextOffset of member 2. SurfaceOf rejects an index that isn't a surface.
template <class Real>
Real SurfaceNextGap(const PackageInputT<Real>& level, int32_t index)
{
    RequireMembers(level.members);
    if (index < 0 || index >= level.members.count)
        throw KVS::ERange();
    return NestedThickness(level, index - 1, -1, false) + SurfaceOf<Real>(level.members.items[index]).nextOffset;
}

// The mirror of SurfaceNextGap: it looks towards later members and uses the previous-side offsets
// throughout.
template <class Real>
Real SurfacePreviousGap(const PackageInputT<Real>& level, int32_t index)
{
    RequireMembers(level.members);
    if (index < 0 || index >= level.members.count)
        throw KVS::ERange();
    return NestedThickness(level, index + 1, 1, true) + SurfaceOf<Real>(level.members.items[index]).prevOffset;
}

namespace {

// A neighbouring surface that limits a package from one side, with the distance to keep. A null
// surface means there is no limit on that side. The pointer is borrowed from a node that is
// further up the recursion.
template <int K, class Real>
struct Bound {
    const PackageSurfaceResultT<K, Real>* surface = nullptr;
    Real offset = Real(0);
};

// Shared by reference through the whole recursion. `solved` grows after each level's solve, and
// with `total` it places the next level in the range from `start` to `end`.
template <int K, class Real>
struct BuildRun {
    ThreadPool& pool;
    // Indexed by rift line, and borrowed, so the array must outlive the run.
    const KVS::Array<double>& coherenceSquares;
    StageProgress& progress;
    double start, end;
    int32_t solved, total;
    PackageTreeSolverFactories solvers;
    // The member lists of the packages being built, innermost first.
    std::vector<const KVS::DynArray<PackageMemberResult>*> stack;
};

// Lists the K x K unknowns of a cell piece in the order K * a + b that the stencil uses for its
// rows and columns. For K = 3, cell (5, 7) and a = 2, b = 1, slot 7 is site (7, 8).
template <int K>
void SupportOf(CellPair cell, const int32_t blocks[K][K], int32_t member, PackageUnknown out[K * K])
{
    for (int a = 0; a < K; ++a)
        for (int b = 0; b < K; ++b)
            out[K * a + b] = PackageUnknown{cell.row + a, cell.col + b, blocks[a][b], member};
}

// Adds w times the stencil for p against q in that order only. The transposed half has to come
// from another call, or the matrix loses its symmetry.
template <int K, class Real>
void AddStencil(PackageBandMatrixT<K, Real>& band, const SmoothingStencil<K>& S, const PackageUnknown* p,
                const PackageUnknown* q, double w)
{
    for (int alpha = 0; alpha < K * K; ++alpha)
        for (int beta = 0; beta < K * K; ++beta)
            AddPackageMatrixEntry<K, Real>(band, p[alpha], q[beta], w * S.At(alpha, beta));
}

// The absolute cell of every rift cell entry.
template <int K>
std::vector<CellPair> EntryCells(const RiftGeometry<K>& geometry)
{
    // An entry that no cell range covers keeps the INT32_MIN marker.
    std::vector<CellPair> cells(size_t(geometry.entries->entries.count), CellPair{INT32_MIN, INT32_MIN});
    const CellEntryRangeTable& ranges = *geometry.ranges;
    for (int32_t r = 0; r < ranges.rows; ++r)
        for (int32_t c = 0; c < ranges.cols; ++c) {
            const EntryRange range = ranges.At(r, c);
            for (int32_t e = range.first; e < range.end; ++e)
                cells[size_t(e)] = CellPair{geometry.lo.row + r, geometry.lo.col + c};
        }
    return cells;
}

// Smoothing of every surface with its rift jumps, and of the difference of
// every coupled pair. The assembly of a large level takes seconds before its
// solve hears the progress item, so it asks after every row of cells
// whether the user wants to stop (EAborted), reporting `position`.
template <int K, class Real>
void AddLevelSmoothing(PackageSurfaceModelT<K, Real>& model, const SmoothingStencil<K>& S, const Real* coupling,
                       const KVS::Array<double>& coherenceSquares, StageProgress& progress, double position)
{
    const RiftGeometry<K>& geometry = model.geometry;
    const RiftCellEntryTableT<K>& table = *geometry.entries;
    const std::vector<CellPair> entryCells = EntryCells<K>(geometry);
    const int32_t M = model.MemberCount();
    const CellPair lo = model.cellLow, hi = model.cellHigh;
    for (int32_t k = 0; k < M; ++k) {
        for (int32_t l = 0; l < M; ++l) {
            // The diagonal weighs a surface's own smoothness, the rest the difference of two
            // surfaces. Both directions are summed, so (k, l) and (l, k) get the same c: couplings
            // 0.5 and 0.25 give 0.75 to either pass.
            const double c = k == l ? double(coupling[k * M + k])
                                    : double(coupling[k * M + l]) + double(coupling[l * M + k]);
            for (int32_t i = lo.row; i < hi.row; ++i) {
                ReportOrStop(progress, position);
                for (int32_t j = lo.col; j < hi.col; ++j) {
                    const CellPair cell{i, j};
                    ForEachCellPiece<K>(geometry, lo, i - lo.row, j - lo.col, [&](const int32_t blocks[K][K]) {
                        PackageUnknown own[K * K], other[K * K];
                        SupportOf<K>(cell, blocks, k, own);
                        if (k == l) {
                            AddStencil(model.band, S, own, own, c);
                        } else {
                            SupportOf<K>(cell, blocks, l, other);
                            // This pass writes just the equations of surface k. The pass with k
                            // and l swapped adds the other two terms, and together they form c
                            // times the smoothing energy of the difference.
                            AddStencil(model.band, S, own, own, c);
                            AddStencil(model.band, S, own, other, -c);
                        }
                    });
                    // Rift jumps concern a surface alone, so they are added once, in its diagonal
                    // pass.
                    if (k != l)
                        continue;
                    const EntryRange range = FieldCellEntries<K>(geometry, lo, i - lo.row, j - lo.col);
                    for (int32_t e = range.first; e < range.end; ++e) {
                        const RiftCellEntryT<K>& piece = table.entries.items[e];
                        for (const RiftAdjacency& adjacency : piece.adjacency) {
                            // Both numbers index arrays directly below, so a bad adjacency stops
                            // the build here.
                            if (adjacency.line < 0 || adjacency.line >= coherenceSquares.count ||
                                adjacency.entry < 0 || adjacency.entry >= table.entries.count)
                                throw KVS::EInternal();
                            // The jump is weighted by the surface's own diagonal coupling times
                            // the squared coherence of the rift line.
                            const double w = c * coherenceSquares.items[adjacency.line];
                            const CellPair at = entryCells[size_t(adjacency.entry)];
                            const int32_t di = at.row - i, dj = at.col - j;
                            const RiftCellEntryT<K>& across = table.entries.items[adjacency.entry];
                            PackageUnknown E[K * K], O[K * K];
                            SupportOf<K>(cell, piece.blocks, k, E);
                            for (int a = 0; a < K; ++a) {
                                // Finds the same absolute site in the neighbouring cell's support,
                                // taking the nearest one where that support doesn't reach. For K =
                                // 3 and di = 1, a = 0, 1, 2 map to 0, 0, 1. Within one cell di and
                                // dj are 0 and the sites match one to one, so just the blocks
                                // differ.
                                const int ia = std::clamp(a - di, 0, K - 1);
                                for (int b = 0; b < K; ++b) {
                                    const int jb = std::clamp(b - dj, 0, K - 1);
                                    O[K * a + b] = PackageUnknown{at.row + ia, at.col + jb, across.blocks[ia][jb], k};
                                }
                            }
                            // The four products expand w times the smoothing energy of E - O, so a
                            // piece that continues its neighbour unchanged costs nothing. Both
                            // mixed terms are needed to keep the matrix symmetric.
                            AddStencil(model.band, S, E, E, w);
                            AddStencil(model.band, S, E, O, -w);
                            AddStencil(model.band, S, O, E, -w);
                            AddStencil(model.band, S, O, O, w);
                        }
                    }
                }
            }
        }
    }
}

template <class Real>
bool IsFinite(Real x) noexcept
{
    return std::isfinite(double(x));
}

// The value layers of surface k: weight (w3 weight)^2, exact points as rows
// of one group per layer; a stop is heard every few thousand points, as in
// AddLevelSmoothing.
template <int K, class Real>
void AddLevelPoints(PackageSurfaceModelT<K, Real>& model, int32_t k, const PackageSurfaceResultT<K, Real>& place,
                    const PackageSurfaceInputT<Real>& surface, Real w3, StageProgress& progress, double position)
{
    // The layers are checked in full before the first point is added, so a bad value can't leave
    // the model half filled.
    RequireMembers(surface.valueLayers);
    for (const auto& layer : surface.valueLayers) {
        if (layer.count < 0 || (layer.count > 0 && !layer.items))
            throw KVS::ERange();
        for (const ValuePointT<Real>& p : layer)
            if (!IsFinite(p.x) || !IsFinite(p.y) || !IsFinite(p.value) || !IsFinite(p.weight))
                throw GTSR::Exeptions::EInvalidParam();
    }
    for (const auto& layer : surface.valueLayers) {
        // Restarted for each layer, so exact points of different layers don't share a group.
        int32_t group = -1, n = 0;
        for (const ValuePointT<Real>& p : layer) {
            // True at points 4096, 8192 and so on. Points that are skipped below count as well, so
            // a layer lying outside the area can still be stopped.
            if ((++n & 4095) == 0)
                ReportOrStop(progress, position);
            RiftPointPlace<K> at;
            // A point that can't be placed on the surface is left out without an error.
            if (!LocateRiftPoint<K, Real>(place, double(p.x), double(p.y), at))
                continue;
            const double w = double(p.weight) * double(w3);
            double bi[K], bj[K];
            // tv runs along the rows and tu along the columns, matching the K * a + b order of the
            // blocks.
            BSplineWeights::Values<K>(at.tv, bi);
            BSplineWeights::Values<K>(at.tu, bj);
            // The weight is squared because it multiplies a squared residual: weight 0.5 with w3 =
            // 4 gives w = 2 and enters as 4.
            model.AddValuePoint(k, at.cell, at.blocks, bi, bj, w * w, double(p.value), p.exact != 0, group);
        }
    }
}

// Assembles and solves the surfaces of one package as a single system. The vectors are all indexed
// by level number k, where 0 is the last surface member, and must have the same length. At least
// one surface is required, since the node table is taken from the first. The solution lands in the
// surfaces' own coefficient arrays through the views.
template <int K, class Real>
void SolvePackageLevel(PackageNodeT<K, Real>& node, BuildRun<K, Real>& run, const PackageInputT<Real>& level,
                       const std::vector<PackageSurfaceResultT<K, Real>*>& surfaces,
                       const std::vector<const PackageSurfaceInputT<Real>*>& inputs, const std::vector<Real>& coupling,
                       const std::vector<Real>& nextGaps, const std::vector<Real>& previousGaps,
                       const Bound<K, Real>& upper, const Bound<K, Real>& lower, double start, double end)
{
    const int32_t M = int32_t(surfaces.size());
    const GridMetric2D& metric = *node.context.geometry.metric.get();
    // One stencil serves the whole level, because the grid steps, smoothing weight and anisotropy
    // don't vary from cell to cell or between surfaces.
    SmoothingStencil<K> S;
    CellSmoothingStencil<K, Real>(S, &level.weights.ws, Real(1), Real(0), Real(1), Real(1), metric.toGrid[0],
                                  metric.toGrid[1], level.anisotropy.x, level.anisotropy.y);
    // As the flat fit: no step at which the curvature drowns the data.
    RequireResolvableCurvature(S.termWeights, metric.toGrid[0] * metric.toGrid[0] + metric.toGrid[1] * metric.toGrid[1],
                               double(level.weights.wp));

    std::vector<uint8_t> nextConformable(static_cast<size_t>(M)), previousConformable(static_cast<size_t>(M));
    std::vector<CoefficientView<Real>> views(static_cast<size_t>(M));
    for (int32_t k = 0; k < M; ++k) {
        // The input flags disagreement while the model takes conformity, so the value is inverted.
        nextConformable[size_t(k)] = inputs[size_t(k)]->nextDisagreement ? 0 : 1;
        previousConformable[size_t(k)] = inputs[size_t(k)]->prevDisagreement ? 0 : 1;
        views[size_t(k)] = CoefficientView<Real>{0, surfaces[size_t(k)]->coefficients.count,
                                                 surfaces[size_t(k)]->coefficients.items};
    }
    // Without a surface the view keeps its default, and the gap is the bound's offset, 0 for a
    // default bound.
    auto boundView = [](const Bound<K, Real>& b) {
        PackageBound<Real> out;
        if (b.surface)
            out.surface = CoefficientView<Real>{0, b.surface->coefficients.count, b.surface->coefficients.items};
        out.gap = b.offset;
        return out;
    };

    // The setup holds raw pointers into this function's vectors and into the node, so those must
    // stay alive and unresized until the solve is over.
    PackageModelSetup<K, Real> setup;
    setup.geometry = &node.context.geometry;
    setup.cellLow = node.lo;
    setup.cellHigh = node.hi;
    // The surfaces of a level share one block numbering, so any of their node tables would do.
    setup.nodeTable = surfaces[0]->NodeTable();
    setup.views = views.data();
    setup.memberCount = M;
    setup.nextConformable = nextConformable.data();
    setup.previousConformable = previousConformable.data();
    setup.nextGaps = nextGaps.data();
    setup.previousGaps = previousGaps.data();
    setup.upper = boundView(upper);
    setup.lower = boundView(lower);
    setup.tolerance = level.constraintPrecision;
    setup.cutExcess = level.cutExcess;
    PackageSurfaceModelT<K, Real> model(setup);

    // Smoothing and data are both added before the solve. They report the level's start position
    // throughout, as progress moves on only in the solver.
    AddLevelSmoothing(model, S, coupling.data(), run.coherenceSquares, run.progress, start);
    for (int32_t k = 0; k < M; ++k)
        AddLevelPoints(model, k, *surfaces[size_t(k)], *inputs[size_t(k)], level.weights.wp, run.progress, start);

    // The kernel set is chosen per level from its own useAvx setting.
    const PackageTreeSolverFactory make = UseAvxKernels(level.useAvx) ? run.solvers.avx : run.solvers.sse2;
    if (!make)
        throw KVS::EInvalidPtr();
    KVS::Owned<PackageTreeSolver> solver(make(run.pool, kSolverFrontChunk));
    if (!solver)
        throw KVS::EOutOfMemory();
    SolvePackageModel(model, *solver, true, run.progress, start, end);
}

// Works in a fixed order: check and create the surfaces, gather the coupling, solve the level,
// then handle nested packages and interlayers. `before` bounds the package on the side of its
// first member and `after` on the side of its last. The recursion passes each child the nearest
// surfaces around it.
template <int K, class Real>
void BuildPackageTree(PackageNodeT<K, Real>& node, BuildRun<K, Real>& run, const PackageInputT<Real>& level,
                      const Bound<K, Real>& before, const Bound<K, Real>& after)
{
    RequireMembers(level.members);
    if (!IsFinite(level.constraintPrecision))
        throw GTSR::Exeptions::EInvalidParam();
    const int32_t n = level.members.count;
    // Members start out empty, so one that is never given a result stays readable as empty.
    KVS::AssignRepeated(node.members, n, PackageMemberResult{kPackageMemberEmpty, nullptr});
    // Put at the front so that index 0 is this package, 1 the one around it and so on, which is
    // how similarity links count their level.
    run.stack.insert(run.stack.begin(), &node.members);
    // Removes the entry on every way out, including a throw. Otherwise the parent's next child
    // would count its link levels from the wrong list.
    struct Pop {
        std::vector<const KVS::DynArray<PackageMemberResult>*>& stack;
        ~Pop() { stack.erase(stack.begin()); }
    } pop{run.stack};

    // Level indices: the last surface member is 0.
    std::vector<int32_t> levelOf(size_t(n), std::numeric_limits<int32_t>::max());
    std::vector<int32_t> memberOf;
    std::vector<PackageSurfaceResultT<K, Real>*> surfaces;
    std::vector<const PackageSurfaceInputT<Real>*> inputs;
    // Walking backwards numbers the last surface 0. For surface, nested, surface, member 2 becomes
    // level 0 and member 0 becomes level 1, while member 1 keeps the maximum as a sign that it has
    // no level.
    for (int32_t i = n; i-- > 0;) {
        const PackageMemberInput& m = level.members.items[i];
        if (m.kind != kPackageMemberSurface)
            continue;
        const PackageSurfaceInputT<Real>& input = SurfaceOf<Real>(m);
        // Weights and offsets enter the equations and the limits as they
        // are: a NaN or an infinity would poison the whole level.
        for (Real x : {input.prevSimilarityWeight, input.independenceWeight, input.nextSimilarityWeight,
                       input.prevOffset, input.nextOffset})
            if (!IsFinite(x))
                throw GTSR::Exeptions::EInvalidParam();
        node.members.items[i] = PackageMemberResult{kPackageMemberSurface, node.CreateSurface()};
        levelOf[size_t(i)] = int32_t(memberOf.size());
        memberOf.push_back(i);
        surfaces.push_back(static_cast<PackageSurfaceResultT<K, Real>*>(node.members.items[i].result));
        inputs.push_back(&input);
    }
    const int32_t m = int32_t(memberOf.size());

    // An m x m table in which row k holds the weights surface k asks for. The smoothing step later
    // combines the two directions of a pair.
    std::vector<Real> coupling(size_t(m) * size_t(m), Real(0));
    for (int32_t k = 0; k < m; ++k) {
        const PackageSurfaceInputT<Real>& s = *inputs[size_t(k)];
        Real* row = coupling.data() + size_t(k) * size_t(m);
        row[k] = s.independenceWeight;
        // A surface without a neighbour on one side puts that weight on its own smoothing. With
        // previous, independent and next weights 1, 2, 3 and m = 2, the rows are [3, 3] and [1,
        // 5]. With m = 1 all three add up to 6 on the diagonal.
        row[k > 0 ? k - 1 : k] += s.prevSimilarityWeight;
        row[k < m - 1 ? k + 1 : k] += s.nextSimilarityWeight;
    }
    // Similarity to a surface of this package joins the coupling; a link to a
    // surface of an enclosing package is checked and adds no term.
    for (int32_t k = 0; k < m; ++k) {
        const auto& links = inputs[size_t(k)]->similarityLinks;
        if (links.count < 0 || (links.count > 0 && !links.items))
            throw KVS::ERange();
        for (const SimilarityLinkT<Real>& link : links) {
            if (!IsFinite(link.weight))
                throw GTSR::Exeptions::EInvalidParam();
            if (link.level == 0) {
                // The target is a member index. Members that aren't surfaces carry the maximum in
                // levelOf, so the last test rejects them too.
                if (link.target < 0 || link.target >= n || levelOf[size_t(link.target)] >= m)
                    throw GTSR::Exeptions::EInvalidParam();
                // Added on top of the neighbour weights, so several links to one surface
                // accumulate. A link to the surface itself strengthens its own smoothing.
                coupling[size_t(k) * size_t(m) + size_t(levelOf[size_t(link.target)])] += link.weight;
            } else {
                // The stack holds the open packages from this one outwards, so a level beyond its
                // size points past the root.
                if (link.level < 0 || size_t(link.level) >= run.stack.size())
                    throw GTSR::Exeptions::EInvalidParam();
                const KVS::DynArray<PackageMemberResult>& outer = *run.stack[size_t(link.level)];
                // Surfaces of enclosing packages already have their results here, because a level
                // is created and solved before its nested packages are visited.
                if (link.target < 0 || link.target >= outer.count ||
                    outer.items[link.target].kind != kPackageMemberSurface || !outer.items[link.target].result)
                    throw GTSR::Exeptions::EInvalidParam();
            }
        }
    }

    // A package may hold nested packages alone. There is then nothing to solve, and its children
    // still get built below.
    if (m > 0) {
        std::vector<Real> nextGaps(static_cast<size_t>(m)), previousGaps(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; ++k) {
            nextGaps[size_t(k)] = SurfaceNextGap(level, memberOf[size_t(k)]);
            previousGaps[size_t(k)] = SurfacePreviousGap(level, memberOf[size_t(k)]);
        }
        const double T = run.total > 0 ? double(run.total) : 1.0;
        // Each level gets a share of the progress range in proportion to its surfaces. With 4 in
        // total, 1 solved and 2 in this level, a range of 0 to 1 gives 0.25 to 0.75. An input
        // without surfaces never divides by zero, as T is then 1.
        const double d0 = double(run.solved) / T, d1 = double(run.solved + m) / T;
        const double start = (1.0 - d0) * run.start + d0 * run.end;
        const double end = (1.0 - d1) * run.start + d1 * run.end;
        SolvePackageLevel(node, run, level, surfaces, inputs, coupling, nextGaps, previousGaps, before, after, start,
                          end);
        // Advanced after the solve and before the children, so their shares follow this one.
        run.solved += m;
    }

    // Nested packages and interlayers, last member first, between the
    // surfaces around them (or the package's own bounds).
    auto nearestBefore = [&](int32_t i) {
        // Searches from the member just before i towards the first. The surface lies above, so the
        // distance that counts is its prevOffset.
        for (int32_t b = i; b-- > 0;)
            if (level.members.items[b].kind == kPackageMemberSurface)
                return Bound<K, Real>{static_cast<PackageSurfaceResultT<K, Real>*>(node.members.items[b].result),
                                      SurfaceOf<Real>(level.members.items[b]).prevOffset};
        // No surface comes earlier in this package, so the bound it was given itself applies.
        return before;
    };
    // Tracks the nearest surface after the current member as the walk goes backwards, starting
    // from the package's own bound.
    Bound<K, Real> below = after;
    for (int32_t i = n; i-- > 0;) {
        const PackageMemberInput& member = level.members.items[i];
        if (member.kind == kPackageMemberSurface) {
            // Seen from the members before it, this surface lies below, so its nextOffset counts.
            below = Bound<K, Real>{static_cast<PackageSurfaceResultT<K, Real>*>(node.members.items[i].result),
                                   SurfaceOf<Real>(member).nextOffset};
        } else if (const PackageInputT<Real>* nested = NestedOf<Real>(member)) {
            PackageNodeT<K, Real>* child = node.CreateChild();
            // Linked into the member list before the recursion, so the tree is connected while the
            // child is being built.
            node.members.items[i] = PackageMemberResult{kPackageMemberNested, child};
            BuildPackageTree(*child, run, *nested, nearestBefore(i), below);
        } else if (member.kind == kPackageMemberInterlayer) {
            const Bound<K, Real> above = nearestBefore(i);
            // An interlayer needs a surface on both sides. At the open edge of the root package
            // one is missing, and the member stays empty.
            if (above.surface && below.surface)
                node.members.items[i] = PackageMemberResult{
                    kPackageMemberInterlayer, PackageInterlayerResultT<K, Real>::Create(*above.surface, *below.surface)};
        }
    }
}

} // namespace

namespace {

// Builds the tree in a local root and copies it to `result` at the end, so a failure during the
// geometry or the solves doesn't touch the result.
template <int K, class Real>
void BuildInto(PackageNodeT<K, Real>& result, ThreadPool& pool, const RiftPackageInputOf<Real>& input,
               StageProgress& progress, double start, double end, const PackageTreeSolverFactories& solvers)
{
    GridMetric2DRef metric;
    if constexpr (std::is_same_v<Real, float>)
        metric = GridMetric2DRef(GridMetric2DFromOriginF(WorldPointF{input.origin.x, input.origin.y}, input.cellStep,
                                                         input.angle));
    else
        metric = GridMetric2DRef(GridMetric2DFromOriginD(WorldPointD{input.origin.x, input.origin.y}, input.cellStep,
                                                         input.angle));

    // The rift lines as the record holds them; the geometry builder checks
    // every count.
    const auto& rifts = input.rifts;
    // The slice below takes the pointer and count as they are, so they are checked against each
    // other first.
    if (rifts.count < 0 || (rifts.count > 0 && !rifts.items))
        throw KVS::ERange();
    const RiftLinesSlice<Real> slice{0, rifts.count, rifts.items};

    // An empty or reversed window is an invalid metric before any geometry.
    auto count = K == 3 ? &CoefficientCountQuad : &CoefficientCountCubic;
    // Called for the exception alone; the counts are dropped.
    count(input.windowLow.row, input.windowHigh.row);
    count(input.windowLow.col, input.windowHigh.col);

    PackageNodeT<K, Real> root;
    BuildRiftContext<K, Real>(root.context.geometry, metric, slice, input.windowLow, input.windowHigh);
    // The window is kept both on the node and in its context, since the level solve reads it from
    // the node. The two must agree.
    root.context.lo = root.lo = input.windowLow;
    root.context.hi = root.hi = input.windowHigh;
    metric.Release();

    // Counted up front over the whole tree, which also rejects malformed nested lists before any
    // level is solved.
    const int32_t total = CountPackageSurfaces(input.rootPackage);
    // Owned here and declared before the run, which just refers to it.
    const KVS::OwnedExactArray<double> squares(
        RiftCoherenceSquares<Real>(input.coherenceWeights.items, input.coherenceWeights.count, rifts.count));

    BuildRun<K, Real> run{pool, squares, progress, start, end, 0, total, solvers, {}};
    // The root has nothing around it, so both bounds are empty.
    BuildPackageTree<K, Real>(root, run, input.rootPackage, Bound<K, Real>{}, Bound<K, Real>{});
    root.CopyTo(result);
}

} // namespace

// Any earlier content of `result` is destroyed first, even when the build then fails. A failed
// standard allocation becomes KVS::EOutOfMemory, and other exceptions pass through unchanged. The
// reference returned is the `result` passed in.
template <int K, class Real>
PackageNodeT<K, Real>& BuildRiftPackage(PackageNodeT<K, Real>& result, ThreadPool& pool,
                                        const RiftPackageInputOf<Real>& input, StageProgress& progress,
                                        double start, double end, const PackageTreeSolverFactories& solvers)
{
    result.Destroy();
    try {
        BuildInto<K, Real>(result, pool, input, progress, start, end, solvers);
    } catch (const std::bad_alloc&) {
        // The working lists of the walk grow on the standard heap.
        result.Destroy();
        throw KVS::EOutOfMemory();
    }
    return result;
}

// The definitions are in this source file, so other sources can link just the float and double
// versions listed here.
template int32_t CountPackageSurfaces<float>(const PackageInputT<float>&);
template int32_t CountPackageSurfaces<double>(const PackageInputT<double>&);
template float SumMemberValues<float>(const PackageInputT<float>&, bool);
template double SumMemberValues<double>(const PackageInputT<double>&, bool);
template float SurfaceNextGap<float>(const PackageInputT<float>&, int32_t);
template double SurfaceNextGap<double>(const PackageInputT<double>&, int32_t);
template float SurfacePreviousGap<float>(const PackageInputT<float>&, int32_t);
template double SurfacePreviousGap<double>(const PackageInputT<double>&, int32_t);

// Covers quadratic and cubic splines in both precisions. A new combination also needs its
// PackageBandMatrixT instantiation, because the build adds its entries through that class.
#define PACKAGE_BUILD(K, Real)                                                                                     \
    template PackageNodeT<K, Real>& BuildRiftPackage<K, Real>(PackageNodeT<K, Real>&, ThreadPool&,                \
                                                              const RiftPackageInputOf<Real>&, StageProgress&,    \
                                                              double, double, const PackageTreeSolverFactories&);
PACKAGE_BUILD(3, float)
PACKAGE_BUILD(3, double)
PACKAGE_BUILD(4, float)
PACKAGE_BUILD(4, double)
#undef PACKAGE_BUILD
