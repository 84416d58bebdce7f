// The blocking of the tree solvers' dense work, in one place: how the tree
// is cut into subtrees for the workers, how a node's gather and its blocked
// factorisation are cut into pieces, and the panel, tile and product sizes of
// the dense kernels of the 2D fronts and the 3D nodes. None of these changes
// a result: every entry is formed by the same sums however the work is cut.
#pragma once

#include <algorithm>
#include <cstdint>

// ---------------------------------------------------------------------------
// The schedule (TreeSchedule.h)

// 2D: independent subtrees per worker, enough that the largest few do not
// leave the others idle at the end of the run.
constexpr uint64_t kSubtreesPerWorker = 8;

// The largest weight of a subtree a worker takes whole.
constexpr uint64_t SubtreeLimit(uint64_t treeWeight, int32_t workers) noexcept
{
    return std::max<uint64_t>(treeWeight / (kSubtreesPerWorker * uint64_t(std::max(1, workers))), 1);
}

// 3D: a node whose subtree holds at most 1/share of the tree's storage is
// factorised whole by one worker (the default of DissectionShared3D).
constexpr int32_t kSubtreeShare3D = 64;

// The gathering of a large node's updates: pieces of at least this many of
// its unknowns, up to this many per worker over the nodes of a depth. Every
// piece brings its rows against all the rows before its end, so each more
// piece repeats work; the later pieces are the larger and go first.
constexpr int32_t kGatherPieceRows = 16;
constexpr int32_t kGatherPiecesPerWorker = 3;

// A large node's updates gathered on the calling thread go in runs of this
// many of its unknowns, a stop heard between them. Every run packs the
// source rows before its end afresh (a transpose, bound by the memory, not
// by the multiply-adds), so the packing costs about 1/kGatherRunRows of the
// dots it serves in elements and several times that in time: all packing
// took 6.6 % of a one-thread 1000 x 1000 cubic solve with runs of 64 rows,
// 3.7 % with runs of 512, and a run of the largest node is then still a few
// tenths of a second.
constexpr int32_t kGatherRunRows = 512;

// The pieces of one node of `rows` unknowns among `nodes` nodes of a depth.
constexpr int32_t GatherPieces(int32_t rows, int32_t nodes, int32_t workers) noexcept
{
    const int32_t target = kGatherPiecesPerWorker * std::max(1, workers);
    const int32_t share = (target + std::max(1, nodes) - 1) / std::max(1, nodes);
    return std::max(1, std::min(share, rows / kGatherPieceRows));
}

// ---------------------------------------------------------------------------
// 2D fronts (SolverJob.cpp, FrontTiles.h)

// Columns per panel of a node's blocked factorisation, from the solver's
// chunk size (work units per chunk): a multiple of four, 4 to 60.
constexpr int32_t PanelColumns(int32_t chunkSize) noexcept
{
    return std::max(4, std::min(60, chunkSize / 256 * 4));
}

// A step of a node whose dots come to less than this many multiply-adds runs
// on the calling thread: waking the pool would cost more.
constexpr uint64_t kPoolStepWork = uint64_t(1) << 15;

// The dot tiles of the gathers: rows and columns of one block of pairs, and
// the length of a segment summed at a time.
constexpr int32_t kDotRowBlock = 48;
constexpr int32_t kDotColumnBlock = 64;
constexpr int32_t kDotSegment = 256;

// The packed panels of a large block of dots: columns per packed block, and
// the doubles of the packed rows kept in cache at once, three quarters of
// the second-level cache (the rest is for the rows brought against them).
// The cache's size is read once (PackedCacheDoubles, PackedDots.cpp); where
// the system does not tell it, 1 MB is taken.
constexpr int32_t kPackedBlockColumns = 256;

// The dots of a packed block longer than this go this many elements at a
// time: a tile's rows (kPackedTileRows, 12) over 256 elements are 24 KB,
// which the 32 KB first-level cache holds while the block's groups of
// packed rows stream past them from the second level. Over whole long dots
// the rows (12 x 3000 doubles, 288 KB) and the packed block (3/4 of the
// second-level cache) did not fit together, and the rows came again from
// the third level for every group: dots of 3000 elements ran at 16 GFlop/s
// in 240 x 256 blocks against 29 in a cache-resident tile (kernel_bench).
// Each chain is taken up where the block before left it, so the bits are
// those of one pass.
constexpr int32_t kDotLengthBlock = 256;
constexpr int64_t kDefaultSecondLevelCache = int64_t(1) << 20;
constexpr int64_t PackedCacheDoublesFor(int64_t secondLevelBytes) noexcept
{
    const int64_t bytes = secondLevelBytes > 0 ? secondLevelBytes : kDefaultSecondLevelCache;
    return std::clamp<int64_t>(bytes / 4 * 3 / int64_t(sizeof(double)), int64_t(16) * 1024, int64_t(1) << 20);
}
int64_t PackedCacheDoubles() noexcept;

// ---------------------------------------------------------------------------
// 3D nodes (field3d/DirectFactor3D.cpp)

// Lower-triangle entries of one row block of a node's parallel
// factorisation, and the rows of a row block where the node has them.
constexpr int32_t kDirectBudget3D = 4000;
constexpr int32_t kDirectMinRows3D = 128;

// Columns solved at a time, columns of a product chunk.
constexpr int32_t kSolveColumns3D = 128;
constexpr int32_t kProductChunk3D = 256;

// Rows of a wide product panel and its scratch (with the tile's margins).
constexpr int32_t kWideRows3D = 256;
constexpr int32_t kWideScratch3D = (kWideRows3D + 4) * (kWideRows3D + 2);

// Columns of a step of the triangular solve of a panel.
constexpr int32_t kSolveStep3D = 16;
