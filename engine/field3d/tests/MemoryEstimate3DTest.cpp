// The peak estimate of a flat 3D fit: its solver part is the direct solver's
// own tree, block for block; the boxes users meet are refused or let through
// by it; the server's check refuses before anything is allocated, and the
// memory it compares with follows the process's own limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/field3d/DirectSolver3D.h"
#include "engine/field3d/MemoryEstimate3D.h"
#include "interfaces/TaskInputs.h"

namespace {

// The bytes of a built tree as the solver allocates them when it assembles:
// per node the packed front, the right-hand side, the node record, and per
// coupled side its block and the neighbour's index of each row.
uint64_t TreeBytes(const DissectionNode3D<AvxBuild>* node)
{
    if (!node)
        return 0;
    const uint64_t stride = PadRow<AvxBuild>(uint64_t(node->Unknowns()));
    uint64_t bytes = (PackedFrontSize<AvxBuild>(uint64_t(node->Unknowns())) + stride) * sizeof(double) +
                     sizeof(DissectionNode3D<AvxBuild>);
    for (int f = 0; f < 6; ++f)
        if (node->Face(f).neighbour)
            bytes += uint64_t(node->Face(f).overlapCount) * (stride * sizeof(double) + sizeof(int32_t));
    return bytes + TreeBytes(node->Left()) + TreeBytes(node->Right());
}

struct Limit {
    explicit Limit(const char* bytes) { setenv("TESSARO_MEMORY_LIMIT", bytes, 1); }
    ~Limit() { unsetenv("TESSARO_MEMORY_LIMIT"); }
};

constexpr uint64_t kGb = uint64_t(1) << 30;

} // namespace

// Boxes of distinct extents, each axis the longest once, both orders: the
// walk cuts as the tree does and counts what its nodes take.
TEST(MemoryEstimate3D, TheSolverPartIsTheDirectSolversTree)
{
    const struct {
        int order;
        int32_t nz, ny, nx;
    } boxes[] = {{3, 7, 13, 9}, {3, 17, 5, 8}, {4, 6, 9, 21}, {4, 1, 1, 1}, {3, 30, 2, 3}};
    ThreadPool pool(1);
    for (const auto& b : boxes) {
        SCOPED_TRACE(testing::Message() << b.order << ": " << b.nz << " x " << b.ny << " x " << b.nx);
        const int32_t k = b.order - 1;
        const CellTriple hi{b.nz + k, b.ny + k, b.nx + k};
        DissectionShared3D shared;
        shared.order = b.order;
        shared.pool = &pool;
        DissectionNode3D<AvxBuild>* const none[6] = {};
        DissectionNode3D<AvxBuild>* root = DissectionNode3D<AvxBuild>::Create(shared, 1, {0, 0, 0}, hi, none, -1);
        const uint64_t n = uint64_t(hi.z) * uint64_t(hi.y) * uint64_t(hi.x);
        const Field3DMemoryEstimate direct =
            EstimateFlatField3DFit(b.order, b.nz, b.ny, b.nx, 0, sizeof(float), kSolver3DDirect);
        EXPECT_EQ(direct.solver, TreeBytes(root) + n * sizeof(double)) << "the tree and the solution";
        EXPECT_FALSE(direct.partial);
        DissectionNode3D<AvxBuild>::Destroy(root);
        // The system: half the stencil's offsets with the diagonal, and the
        // right-hand side.
        const uint64_t width = 2 * uint64_t(k) + 1;
        EXPECT_EQ(direct.system, n * ((width * width * width + 1) / 2 + 1) * sizeof(double));
        // The preconditioner takes the tree too; plain gradients six vectors.
        EXPECT_EQ(EstimateFlatField3DFit(b.order, b.nz, b.ny, b.nx, 0, 4, kSolver3DPreconditioned).solver,
                  direct.solver + 5 * n * sizeof(double));
        EXPECT_EQ(EstimateFlatField3DFit(b.order, b.nz, b.ny, b.nx, 0, 4, kSolver3DConjugateGradients).solver,
                  6 * n * sizeof(double));
    }
}

// The parts and the peak: the solve and the sampling are apart (the system
// and the solver are gone when the grids are made), overhead on top.
TEST(MemoryEstimate3D, ThePeakIsTheLargerPhase)
{
    const Field3DMemoryEstimate e = EstimateFlatField3DFit(3, 4, 5, 6, 3, sizeof(float), kSolver3DDirect);
    // 6 x 7 x 8 coefficients; 13 x 16 x 19 nodes, a value and three gradients.
    EXPECT_EQ(e.coefficients, 6 * 8 + 6 * (7 * 8 + 7 * 8 * 4));
    const uint64_t nodesTable = 13 * 8 + 13 * (16 * 8 + 16 * 19 * 4);
    const uint64_t gradientsTable = 13 * 8 + 13 * (16 * 8 + 16 * 19 * 12);
    EXPECT_EQ(e.grids, nodesTable + gradientsTable);
    const uint64_t solve = e.coefficients + e.system + e.solver;
    ASSERT_GT(solve, e.coefficients + e.grids);
    EXPECT_GE(e.Peak(), solve + solve / 10);
    EXPECT_LE(e.Peak(), solve + solve / 10 + (uint64_t(64) << 20));
    // Grids larger than the solve decide the peak.
    const Field3DMemoryEstimate fine = EstimateFlatField3DFit(3, 4, 5, 6, 480, sizeof(float), kSolver3DDirect);
    const uint64_t sample = fine.coefficients + fine.grids;
    EXPECT_GT(fine.Peak(), sample + sample / 20);
    EXPECT_LE(fine.Peak(), sample + sample / 10 + (uint64_t(64) << 20));
    EXPECT_EQ(EstimateFlatField3DFit(3, 0, 5, 6, 2, 4, kSolver3DDirect).Peak(), uint64_t(64) << 20);
    EXPECT_EQ(EstimateFlatField3DFit(1, 4, 5, 6, 2, 4, kSolver3DDirect).system, 0u);
}

// The boxes of the reports: 300 x 300 x 100 at multiplier 2 passed the old
// lower bound on a 23 GB machine (about 22 GB) and grew until it was killed;
// its tree alone is hundreds of gigabytes. 1000 x 1000 x 100 stays refused,
// and a box the fit holds in a few hundred megabytes is let through.
TEST(MemoryEstimate3D, TheReportedBoxesAreJudgedByTheirPeak)
{
    const uint64_t machine = 23 * kGb;
    EXPECT_LT(LeastFlatField3DFitBytes(3, 100, 300, 300, 2, 4, true), machine) << "what let it through";
    const Field3DMemoryEstimate reported =
        EstimateFlatField3DFit(3, 100, 300, 300, 2, sizeof(float), kSolver3DDirect, machine);
    EXPECT_GT(reported.Peak(), machine);
    EXPECT_TRUE(reported.partial) << "the walk stops past the stop";
    const Field3DMemoryEstimate whole = EstimateFlatField3DFit(3, 100, 300, 300, 2, sizeof(float), kSolver3DDirect);
    EXPECT_FALSE(whole.partial);
    EXPECT_GT(whole.solver, 400 * kGb);
    EXPECT_LT(whole.solver, 800 * kGb);
    EXPECT_GT(EstimateFlatField3DFit(3, 100, 1000, 1000, 2, sizeof(float), kSolver3DDirect, machine).Peak(),
              machine);
    // Measured peak 335 MB (bench/Field3DMemoryBench.cpp).
    const uint64_t small = EstimateFlatField3DFit(3, 20, 40, 40, 2, sizeof(float), kSolver3DDirect).Peak();
    EXPECT_GT(small, uint64_t(335) << 20);
    EXPECT_LT(small, uint64_t(450) << 20);
    // Counts whose coefficients leave 32 bits are beyond any memory.
    EXPECT_EQ(EstimateFlatField3DFit(3, INT32_MAX - 1, 2000, 2000, 0, 4, kSolver3DDirect).Peak(), UINT64_MAX);
}

// The server's check: refused before the fit when the peak exceeds what is
// available, let through otherwise; other modes pass to the run's refusal.
TEST(MemoryEstimate3D, TheTaskCheckRefusesBeyondTheAvailableMemory)
{
    const uint64_t peak = EstimateFlatField3DFit(4, 4, 5, 6, 2, sizeof(double), kSolver3DDirect).Peak();
    {
        const Limit limit(std::to_string(peak - 1).c_str());
        EXPECT_EQ(AvailableMemoryBytes(), peak - 1);
        EXPECT_THROW(RequireMemoryForFlatField3DTask(3, 4, 5, 6, 2, sizeof(double), kSolver3DDirect),
                     KVS::EOutOfMemory);
        EXPECT_NO_THROW(RequireMemoryForFlatField3DTask(4, 4, 5, 6, 2, sizeof(double), kSolver3DDirect));
        // A ratio the sampling refuses is left to it (15361 would be
        // terabytes of grids).
        EXPECT_THROW(RequireMemoryForFlatField3DTask(3, 4, 5, 6, 15361, sizeof(double), kSolver3DDirect),
                     KVS::EOutOfMemory);
    }
    {
        const Limit limit(std::to_string(peak).c_str());
        EXPECT_NO_THROW(RequireMemoryForFlatField3DTask(3, 4, 5, 6, 2, sizeof(double), kSolver3DDirect));
        EXPECT_NO_THROW(RequireMemoryForFlatField3DTask(3, 4, 5, 6, 15361, sizeof(double), kSolver3DDirect));
        EXPECT_THROW(RequireMemoryForFlatField3DTask(3, 4, 5, 6, 15360, sizeof(double), kSolver3DDirect),
                     KVS::EOutOfMemory);
    }
}

// A process whose address space is limited has no more than the limit less
// what it already maps; the machine's available memory bounds it too.
TEST(MemoryEstimate3D, AvailableMemoryFollowsTheProcesssLimit)
{
    const uint64_t free = AvailableMemoryBytes();
    EXPECT_GT(free, 0u);
    EXPECT_LE(free, UsableMemoryBytes());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 256 MB more than the address space mapped now.
        long kb = 0;
        if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "VmSize: %ld kB", &kb) == 1)
                    break;
            std::fclose(f);
        }
        const rlim_t cap = rlim_t(kb) * 1024 + (rlim_t(256) << 20);
        const rlimit limit{cap, RLIM_INFINITY};
        if (kb <= 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        const uint64_t room = AvailableMemoryBytes();
        _exit(room <= (uint64_t(256) << 20) && room > (uint64_t(200) << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
