// The blocking of the tree solvers' dense work, in one place: how the tree
// is cut into subtrees for the workers, how a node's gather and its blocked
// factorisation are cut into pieces, and the panel, tile and product sizes of
// the dense kernels of the 2D fronts and the 3D nodes. None of these changes
// a result: every entry is formed by the same sums however the work is cut.
// The last section holds the few numbers that do change results (which path
// a solve takes, or the roundings of a factor), each with why it is what it
// is.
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

// A source's updates gathered without packed dots (SSE2, or no memory to
// pack into) go in runs of this many of its link's rows, a stop heard
// between them. (Where the dots are packed, a stop is heard between the
// link's packed blocks instead, each packed once: runs that packed the rows
// before their end afresh took 6.6 % of a one-thread 1000 x 1000 cubic
// solve in all packing with runs of 64 rows and 3.7 % with runs of 512.)
constexpr int32_t kGatherRunRows = 512;

// The pieces of one node of `rows` unknowns among `nodes` nodes of a depth.
constexpr int32_t GatherPieces(int32_t rows, int32_t nodes, int32_t workers) noexcept
{
    const int32_t target = kGatherPiecesPerWorker * std::max(1, workers);
    const int32_t share = (target + std::max(1, nodes) - 1) / std::max(1, nodes);
    return std::max(1, std::min(share, rows / kGatherPieceRows));
}

// The threads a fresh band's pages are made present on before the terms go
// in (BandMatrix2D.cpp): memory the host has not backed lately costs each
// asking processor its own time, so pieces made side by side cut it; four
// covers the bands of the common fits (52 MB at 500 x 500 cubic cells, 8 MB
// a piece at least); never more than the processors the process may run on.
constexpr int kBandPreparedParts = 4;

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

// ---------------------------------------------------------------------------
// Factor modifications (FactorUpdate.cpp)

// Rows after a block that go through its map at once (MapRowsFma): each
// takes two accumulators of four lanes per eight columns, and a fused
// multiply-add's latency (4-5 cycles) at two a cycle wants ten or more
// independent ones; six rows hold twelve and the two rows of M with a
// broadcast in the sixteen registers (eight rows would spill). Every output
// is summed over its inputs in the same order whatever the rows per tile.
// Measured on an AVX2 processor (limits_bench, one thread, side by side,
// then on the processors swapped), four rows against six: level 120x150
// 24.8 / 22.8 s against 18.0 / 17.1 s, flat 200x200 32.5 / 28.7 s against
// 30.9 / 24.8 s.
constexpr int32_t kMapRows = 6;

// ---------------------------------------------------------------------------
// Numbers that change results
//
// Unlike everything above, these decide which path a solve takes or how a
// factor's entries are rounded; a change to any of them changes answers
// (within the precision of the constraints, but not bit for bit).

// A pivot of a saddle-point block (local rows, the constraint block) is
// refused when it is lost in the rounding of the terms it is formed from:
// |d| at most this share of |a[n]| + sum a[i]^2. 1e-12 leaves four digits
// above the roundings of sums of a few thousand terms of unit size, and a
// singular block (two exact rows that contradict or repeat each other)
// leaves a residue far below it in place of a zero pivot.
constexpr double kBlockPivotTolerance = 1e-12;

// A pivot that a factor modification would bring within this share of what
// it was (or past zero) is left to a whole factorisation, which forms it
// from the matrix and tests it properly: below 1e-10 a pivot has lost to
// cancellation all but about six of its digits, and the entries of its
// column with them.
constexpr double kModifyTolerance = 1e-10;

// The most nodes one modification vector reaches (its node and the
// ancestors it links to, then theirs): far above the depth of any tree an
// int32 window gives (2 log2 of its cells); past it is a fault
// (KVS::EInternal), never a path.
constexpr int32_t kMaxChain = 256;

// Rows of a modification shorter than this go one column at a time; longer
// ones four columns at a time with the running entry formed from the
// block's prefix sums (other roundings): a call into the vector form costs
// more than it saves below four blocks. The SSE2 build takes every row two
// columns at a time the same way, inline (its lanes' width, no call).
constexpr int32_t kModifyVectorRows = 16;

// Factor modifications since the last factorisation may cost this many
// factorisations before the next re-solve factorises again: that bounds both
// what a long run of small changes costs and the rounding they gather. Four:
// the modifications of a typical pass cost a fraction of one factorisation,
// so the bound is met only by runs whose rounding would otherwise grow
// unchecked.
constexpr uint64_t kModificationBudget = 4;

// The vectors of one pass that cross a node together go through it as one
// multiple-rank change, up to this many at once, their changes composed
// block by block (other roundings than one vector after another); from
// kBlockedFrom vectors on, where the composed map's (b + q)^2 multiply-adds
// in register tiles cost less than the 4 b q of the one-by-one recurrence;
// only where the processor has fused multiply-adds (without them the tiles
// gain too little on the recurrence).
// 32: the map of a block (at most 32 columns and 32 vectors) stays in the
// first-level cache.
// 16: with blocks of 32 columns the map does (32 + q)^2 / (4 * 32 q) times
// the recurrence's multiply-adds, 2.5x at q = 4 and 1.1x at 16, so a small
// group pays more in work than the tiles win back. Measured on an AVX2
// processor (limits_bench, one thread), groups from 4 vectors made the rift
// package 10-30 % slower than the recurrence alone; from 16, the package, the
// package level and the flat kind are each at least as fast as with any of
// 4, 8, 24 or never.
constexpr int32_t kGroupVectors = 32;
constexpr int32_t kBlockedFrom = 16;
