/*
 * Turns each requested level into its own exact-size triangle list, with the levels shared out
 * among pool workers. TraceLevelSurfaces makes one empty list per level, checks the sizes and runs
 * an IsoSurfaceJob. Each worker claims a level, loads its cells corner by corner into MarchCube
 * and stores the finished list in that level's slot. The threads share two atomic counters, one
 * handing out levels and one counting progress ticks, which Tick turns into a callback position.
 */
#include <algorithm>
#include <atomic>

#include "jobs/CalcDialog.h"
#include "base/Owned.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "workspaces/volume/LevelSurface.h"

namespace TriangleList {

int32_t Append(KVS::DynArray<SurfaceTriangle>& list, const SurfaceVertex& a, const SurfaceVertex& b,
               const SurfaceVertex& c)
{
    return KVS::Append(list, SurfaceTriangle{a, b, c});
}

void CopyRange(SurfaceTriangle* destination, int32_t start, int32_t end, const SurfaceTriangle* source)
{
    KVS::CopyRange(destination, start, end, source);
}

void Assign(KVS::Array<SurfaceTriangle>& list, int32_t n, const SurfaceTriangle* source)
{
    KVS::AssignFilled(list, n, [source](SurfaceTriangle* items, int32_t count) { CopyRange(items, 0, count, source); });
}

} // namespace TriangleList

namespace {

// Holds references only, so the grids, levels and result must outlive the pool run.
struct LevelTraceRequest {
    const Array3D<float>& values;
    float horizontalStep;
    Float3 origin;
    float verticalStep;
    const Array3D<Float3>& gradients;
    const KVS::Array<float>& levels;
    KVS::Array<KVS::Array<SurfaceTriangle>>& result;
};

constexpr int32_t kCellsPerTick = 1000;

class alignas(64) IsoSurfaceJob final : public ParallelTask {
public:
    IsoSurfaceJob(ProgressCallback& callback, double lo, double hi, const LevelTraceRequest& request,
                  int32_t tickTotal, ThreadPool& pool)
        : callback_(callback), lo_(lo), hi_(hi), request_(request), levelCount_(request.levels.count),
          tickTotal_(tickTotal), pool_(&pool)
    {
    }

    int32_t Count() override { return levelCount_; }

    DWORD TimeoutMs() override
    {
        // Half the callback's range, but at least 200: 1000 gives 500, 300 gives 200. All bits set
        // means no timeout.
        const uint32_t t = static_cast<uint32_t>(callback_.Range());
        return t == 0xFFFFFFFFu ? INFINITE : std::max<DWORD>(t / 2, 200);
    }

    void Run(int32_t) override
    {
        // The index passed in is ignored: a worker takes levels from the shared counter until none
        // are left, so no level is traced twice and uneven levels balance out.
        for (int32_t m = next_.fetch_add(1); m < levelCount_; m = next_.fetch_add(1))
            TraceLevel(m);
    }

    void Tick() override
    {
        if (!callback_.ShouldUpdate())
            return;
        const double x = Fraction();
        // Maps the fraction into [lo, hi]: with lo 10, hi 50 and x 0.25 the position is 20. A true
        // return means stop and becomes EAborted.
        if (callback_.SetPosition((1 - x) * lo_ + x * hi_))
            throw GTSR::Exeptions::EAborted();
    }

    // A grid without nodes has no ticks to count: its work is all done.
    double Fraction() const noexcept
    {
        return tickTotal_ > 0 ? double(ticksDone_.load(std::memory_order_acquire)) / tickTotal_ : 1.0;
    }

private:
    void TraceLevel(int32_t m)
    {
        const LevelTraceRequest& r = request_;
        const float level = r.levels[m];
        KVS::OwnedArray<SurfaceTriangle> found;
        int32_t cells = 0;
        CellCorners cell;
        for (int32_t k = 1; k < r.values.K; ++k)
            for (int32_t j = 1; j < r.values.J; ++j)
                for (int32_t i = 1; i < r.values.I; ++i) {
                    // Fires at cell 0 and then every 1000 cells, so even a one-cell grid counts a
                    // tick, and a failed pool stops a long level early.
                    if (cells % kCellsPerTick == 0) {
                        const HRESULT status = pool_->Status();
                        if (status < 0)
                            throw KVS::Exception(status);
                        ticksDone_.fetch_add(1, std::memory_order_acq_rel);
                    }
                    LoadCell(k, j, i, cell);
                    MarchCube(found, level, cell);
                    ++cells;
                }
        // No lock is needed: each level index is claimed once, so no two workers write the same
        // slot.
        TriangleList::Assign(r.result[m], found.count, found.items);
    }

    void LoadCell(int32_t k, int32_t j, int32_t i, CellCorners& cell) const noexcept
    {
        const LevelTraceRequest& r = request_;
        // Corner c: its offsets along i, j and k; 0 (0,0,0), 1 (0,1,0),
        // 2 (1,1,0), 3 (1,0,0), then the same one layer up.
        static constexpr int8_t kOffset[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                                 {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
        for (int c = 0; c < 8; ++c) {
            // Loops start at 1, so (k, j, i) names the cell's upper corner. For cell (1, 1, 1),
            // corner 2 is node i = 1, j = 1, k = 0.
            const int32_t ni = i - 1 + kOffset[c][0], nj = j - 1 + kOffset[c][1], nk = k - 1 + kOffset[c][2];
            const Float3 g = r.gradients.items[nk][nj][ni];
            // Computed from the node index rather than by adding steps, so neighbouring cells get
            // identical positions for a shared corner.
            cell.vertex[c] = SurfaceVertex{float(ni) * r.horizontalStep + r.origin.x,
                                           float(nj) * r.horizontalStep + r.origin.y,
                                           float(nk) * r.verticalStep + r.origin.z,
                                           g.x,
                                           g.y,
                                           g.z};
            cell.value[c] = r.values.items[nk][nj][ni];
        }
    }

    ProgressCallback& callback_;
    double lo_, hi_;
    const LevelTraceRequest& request_;
    int32_t levelCount_;
    int32_t tickTotal_;
    // Separate cache lines keep the claiming of levels, the tick counting and reads of the pool
    // pointer from slowing each other.
    alignas(64) std::atomic<int32_t> next_{0};
    alignas(64) std::atomic<int32_t> ticksDone_{0};
    alignas(64) ThreadPool* pool_;
};

int32_t CheckedProduct(int32_t a, int32_t b)
{
    int32_t p;
    if (__builtin_mul_overflow(a, b, &p))
        throw KVS::EOverflow();
    return p;
}

} // namespace

void FreeLevelSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& surfaces) noexcept
{
    for (int32_t m = 0; m < surfaces.count; ++m)
        KVS::DynArrayFree(surfaces[m]);
    KVS::DynArrayClear(surfaces);
}

KVS::Array<KVS::Array<SurfaceTriangle>> TraceLevelSurfaces(ThreadPool& pool, const KVS::Array<float>& levels,
                                                           const Array3D<float>& values,
                                                           const Array3D<Float3>& gradients, Float3 origin,
                                                           float horizontalStep, float verticalStep,
                                                           ProgressCallback& callback, double lo, double hi)
{
    KVS::Array<KVS::Array<SurfaceTriangle>> result{};
    KVS::AssignRepeated(result, levels.count, KVS::Array<SurfaceTriangle>{});
    // Frees every list if a size check or the run throws.
    KVS::ScopeGuard undo([&]() noexcept { FreeLevelSurfaces(result); });
    const int32_t nodes = CheckedProduct(values.K, CheckedProduct(values.J, values.I));
    // Rounds up per level: 2500 nodes and 4 levels give 3 * 4 = 12 ticks. Cells never outnumber
    // nodes, so the fraction cannot pass 1, though it may end below it.
    const int32_t tickTotal = CheckedProduct(nodes / kCellsPerTick + (nodes % kCellsPerTick != 0), levels.count);
    if (levels.count > 0) {
        const LevelTraceRequest request{values, horizontalStep, origin, verticalStep, gradients, levels, result};
        pool.Run(MakeParallelTask<IsoSurfaceJob>(callback, lo, hi, request, tickTotal, pool));
    }
    // Must follow the run and precede the return, or the guard would free the lists being handed
    // to the caller.
    undo.Dismiss();
    return result;
}
