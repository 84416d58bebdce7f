// Assembly, parallel factorisation, substitutions and the incomplete
// factorisation of the 3D dissection tree.
//
// The tree is cut where its subtrees hold a small share of the storage (a
// rule of the geometry alone). Below the cut each subtree is assembled and
// factorised by one worker, side by side with the others; its nodes push
// their Schur-complement updates into the ancestors inside the subtree.
// Updates of the nodes above the cut are never pushed: each such node
// gathers them from every node under it that borders it, in post-order, its
// unknowns cut into pieces for the workers. The nodes above the cut go a
// depth at a time, deepest first; the row blocks of all nodes of a depth are
// one pool run.
//
// A node's factorisation is left-looking by row blocks: the rows of its
// extended front (its own unknowns, then the face rows of every side at
// once) are cut into blocks; the worker of block k applies the columns of
// every earlier block of its node as soon as that block has published its
// pivots, then factorises its own rows and publishes them. The products are
// formed over chunks of 256 columns (packed where the processor allows, else
// in register tiles), panel by panel (up to 256 rows against up to 256
// others, or against the 128 rows of a column panel) so that each row fetched
// from memory serves many products; rows that several panels meet are
// packed once for all of them. How each sum is grouped depends only on
// the node, the block bounds and the cut, never on the worker that forms it
// or on how the work is shared out, so the factor has the same bits for any
// number of workers.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
#include <utility>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/ClaimLoop.h"
#include "engine/solver/FrontJob.h"
#include "engine/kernels/FrontTiles.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/solver/TreeSchedule.h"
#include "engine/kernels/PackedDots.h"
#include "engine/field3d/DirectKernels3D.h"
#include "engine/field3d/DissectionTree3D.h"

namespace {

// Calls f(v) for every v of box within g of u on every axis.
template <class F>
void ForNear(CellTriple u, int32_t g, const DissectionBox3D& box, F&& f)
{
    const int32_t z0 = std::max(u.z - g, box.lo.z), z1 = std::min(u.z + g + 1, box.hi.z);
    const int32_t y0 = std::max(u.y - g, box.lo.y), y1 = std::min(u.y + g + 1, box.hi.y);
    const int32_t x0 = std::max(u.x - g, box.lo.x), x1 = std::min(u.x + g + 1, box.hi.x);
    for (int32_t z = z0; z < z1; ++z)
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                f(CellTriple{z, y, x});
}

// Rows of a product panel, each way (kWideRows3D): each row brought into the
// caches serves that many products. Their products (with room for a register
// tile past the last row and column) need more room than a worker's stack has.

// The products go packed (one side element-major, the other broadcast
// against it) in the AVX build where the processor has AVX2 and FMA; the
// SSE2 build and older processors keep the register tiles.
template <class B>
bool PackedProducts() noexcept
{
    if constexpr (B::kPad == 4) {
        static const bool usable = IsPackedDotsUsable();
        return usable;
    }
    return false;
}

// The calling worker's packing room, made before its first product: were it
// missing later, the products would fall back to the tiles and their bits
// would depend on which worker ran out of memory.
template <class B>
void EnsurePackingRoom()
{
    if (PackedProducts<B>() && !ThreadPackedDotScratch())
        throw KVS::EOutOfMemory();
}

// Rows packed ahead over all n of their elements, chunk after chunk as
// ForPackedTiles packs them, for a set that many panels bring other rows
// against (null data: none).
struct PackedRows3D {
    const double* data = nullptr;
    int32_t count = 0;
};

// The doubles PackRowsAhead needs for `count` rows over n elements.
inline int64_t PackedRowsSize(int32_t count, int32_t n) noexcept { return PackedColumnSetSize(count, n); }

// Chunk i0's groups of rows packed ahead (`groups` of them) start here.
inline const double* PackedChunk(const double* data, int32_t groups, int32_t i0) noexcept
{
    return data + int64_t(i0) * kPackedColumns * groups;
}

// Packs rows[0 .. count) (count at most kPackedBlockColumns) over n
// elements into dst (PackedRowsSize doubles): per chunk of kProductChunk3D, its
// groups of kPackedColumns one after another.
inline PackedRows3D PackRowsAhead(const double* const* rows, int32_t count, int32_t n, double* dst) noexcept
{
    const int32_t groups = (count + kPackedColumns - 1) / kPackedColumns;
    for (int32_t i0 = 0; i0 < n; i0 += kProductChunk3D) {
        const int32_t len = std::min(kProductChunk3D, n - i0);
        PackDotGroups(rows, count, len, dst + int64_t(i0) * kPackedColumns * groups, i0);
    }
    return PackedRows3D{dst, count};
}

// The dots of the rows a with the rows b (nb at most kPackedBlockColumns)
// chunk after chunk: per chunk, the rows b packed kPackedColumns at a time
// (or taken from `ahead`, the same rows packed by PackRowsAhead), then the
// rows a brought against every group kPackedTileRows at a time,
// tile(as, rows, a0, group, b0, columns, len) for a[a0 + r] (as[r] at the
// chunk's start) and the packed group of b[b0 ...]. Each chunk's dot is one
// chain from zero, so the bits depend on the chunks alone, and not on which
// side is packed nor when (a fused multiply-add does not care which factor
// comes first).
template <class Tile>
void ForPackedTiles(const double* const* a, int32_t na, const double* const* b, int32_t nb, int32_t n, double* packed,
                    const double* ahead, Tile&& tile) noexcept
{
    static_assert(kProductChunk3D == kPackedSegment, "a chunk is one packed segment");
    const int32_t groups = (nb + kPackedColumns - 1) / kPackedColumns;
    for (int32_t i0 = 0; i0 < n; i0 += kProductChunk3D) {
        const int32_t len = std::min(kProductChunk3D, n - i0);
        const double* chunk = nullptr;
        if (ahead) {
            chunk = PackedChunk(ahead, groups, i0);
        } else {
            PackDotGroups(b, nb, len, packed, i0);
            chunk = packed;
        }
        for (int32_t q0 = 0; q0 < na; q0 += kPackedTileRows) {
            const int32_t rows = std::min(kPackedTileRows, na - q0);
            const double* as[kPackedTileRows];
            for (int32_t r = 0; r < rows; ++r)
                as[r] = a[q0 + r] + i0;
            for (int32_t g = 0; g < groups; ++g)
                tile(static_cast<const double* const*>(as), rows, q0, chunk + g * kPackedColumns * len,
                     g * kPackedColumns, std::min(kPackedColumns, nb - g * kPackedColumns), len);
        }
    }
}

// Which side of a packed panel to pack: packing an element costs about as
// much as a few products, each packed row serves as many products as the
// other side has rows, and a packed group of fewer than kPackedColumns rows
// leaves vector lanes idle. In units of one vector product (eight lanes).
inline bool PackTheFirst(int32_t na, int32_t nb) noexcept
{
    const auto cost = [](int32_t packed, int32_t broadcast) {
        const int32_t lanes = (packed + 7) / 8 * 8;
        return 3 * packed + lanes * broadcast;
    };
    return cost(na, nb) < cost(nb, na);
}

// Every cell of a panel is wanted.
constexpr int32_t kWholePanel = 1 << 30;

// S[q * ld + p] <- S[p * ld + q] for q < nx, p < ny (other cells are left
// as they come): the square both share is turned over in place, and the
// strip past it, whose cells go where none of its own lie, is copied
// across; in blocks of 8 x 8, so that the rows a block reads stay in the
// first-level cache.
inline void TurnOver(double* S, int32_t nx, int32_t ny, int32_t ld) noexcept
{
    constexpr int32_t kBlock = 8;
    const int32_t n = std::min(nx, ny);
    for (int32_t i0 = 0; i0 < n; i0 += kBlock)
        for (int32_t j0 = 0; j0 <= i0; j0 += kBlock) {
            const int32_t i1 = std::min(i0 + kBlock, n), j1 = std::min(j0 + kBlock, n);
            for (int32_t i = i0; i < i1; ++i)
                for (int32_t j = j0; j < std::min(j1, i); ++j)
                    std::swap(S[int64_t(i) * ld + j], S[int64_t(j) * ld + i]);
        }
    // Rows [n, ny) of the sums to columns [n, ny), or columns [n, nx) to
    // rows [n, nx).
    const int32_t from = n, to = std::max(nx, ny), across = n;
    const bool rowsPast = ny > nx;
    for (int32_t i0 = from; i0 < to; i0 += kBlock)
        for (int32_t j0 = 0; j0 < across; j0 += kBlock) {
            const int32_t i1 = std::min(i0 + kBlock, to), j1 = std::min(j0 + kBlock, across);
            for (int32_t i = i0; i < i1; ++i)
                for (int32_t j = j0; j < j1; ++j) {
                    if (rowsPast)
                        S[int64_t(j) * ld + i] = S[int64_t(i) * ld + j];
                    else
                        S[int64_t(i) * ld + j] = S[int64_t(j) * ld + i];
                }
        }
}

// DotPanel below in packed form. When x is the side to pack, each tile's
// sums come negated and are subtracted from S where they belong, which adds
// them with the same bits. A side packed ahead is the side packed.
template <int32_t Rows>
void DotPanelPacked(const double* const* x, int32_t nx, const double* const* y, int32_t ny, int32_t n, double* S,
                    PackedDotScratch& scratch, PackedRows3D xAhead, PackedRows3D yAhead, int32_t shift) noexcept
{
    // A tile whose every cell has p > q + shift is not formed.
    const auto above = [&](int32_t q0, int32_t qn, int32_t p0) { return p0 > q0 + qn - 1 + shift; };
    static_assert(Rows <= kPackedBlockColumns, "the packed rows of a chunk must fit the scratch");
    constexpr int32_t ld = Rows + 2;
    const auto clear = [&] {
        for (int32_t q = 0; q < nx; ++q)
            std::fill(S + q * ld, S + q * ld + ny, 0.0);
    };
    if (yAhead.data || (!xAhead.data && !PackTheFirst(nx, ny))) {
        clear();
        ForPackedTiles(x, nx, y, ny, n, scratch.columns, yAhead.data,
                       [&](const double* const* xs, int32_t rows, int32_t q0, const double* group, int32_t p0,
                           int32_t columns, int32_t len) {
                           if (!above(q0, rows, p0))
                               AddPackedDots(xs, rows, group, columns, len, S + q0 * ld + p0, ld);
                       });
        return;
    }
    if (xAhead.data) {
        // The sums gather in S the other way round (S[p * ld + q]), in whole
        // vectors, and are turned over in place at the end, which writes
        // every cell that is wanted (so S is not cleared first). S's rows
        // are not a power of two apart, unlike the packing room's 2 KB rows,
        // whose column walk of the turning (every read in the same two sets
        // of the first-level cache) took three quarters of this function's
        // time.
        for (int32_t p = 0; p < ny; ++p)
            std::fill(S + p * ld, S + p * ld + nx, 0.0);
        ForPackedTiles(y, ny, x, nx, n, nullptr, xAhead.data,
                       [&](const double* const* ys, int32_t rows, int32_t p0, const double* group, int32_t q0,
                           int32_t columns, int32_t len) {
                           if (!above(q0, columns, p0))
                               AddPackedDots(ys, rows, group, columns, len, S + p0 * ld + q0, ld);
                       });
        TurnOver(S, nx, ny, ld);
        return;
    }
    clear();
    alignas(64) double sums[kPackedTileRows * kPackedColumns];
    ForPackedTiles(y, ny, x, nx, n, scratch.columns, xAhead.data,
                   [&](const double* const* ys, int32_t rows, int32_t p0, const double* group, int32_t q0,
                       int32_t columns, int32_t len) {
                       if (above(q0, columns, p0))
                           return;
                       NegatedPackedDots(ys, rows, group, columns, len, sums, kPackedColumns);
                       for (int32_t r = 0; r < rows; ++r)
                           for (int32_t c = 0; c < columns; ++c)
                               S[(q0 + c) * ld + p0 + r] -= sums[r * kPackedColumns + c];
                   });
}

// S[q * (Rows + 2) + p] = sum_{i < n} x[q][i] y[p][i] for q < nx, p < ny
// (both at most Rows); other cells of S may be overwritten. Each sum is
// grouped by the chunks and the kernel alone, so it has the same bits
// whatever Rows is. xAhead / yAhead: those very rows packed by PackRowsAhead
// over n elements (only where PackedProducts), at most one of them. Only
// the cells with p <= q + shift are wanted (as where x and y are rows of one
// symmetric product, the y rows starting shift rows before the x rows): the
// packed form skips the tiles beyond.
template <class B, int32_t Rows = kWideRows3D>
void DotPanel(const double* const* x, int32_t nx, const double* const* y, int32_t ny, int32_t n, double* S,
              PackedRows3D xAhead = {}, PackedRows3D yAhead = {}, int32_t shift = kWholePanel) noexcept
{
    if (nx == 0 || ny == 0)
        return;
    if (PackedProducts<B>())
        if (PackedDotScratch* scratch = ThreadPackedDotScratch()) {
            DotPanelPacked<Rows>(x, nx, y, ny, n, S, *scratch, xAhead, yAhead, shift);
            return;
        }
    constexpr int32_t ld = Rows + 2;
    // Only the tiles' own cells are cleared: a panel is often small. Rows
    // beyond nx and ny are stand-ins whose products are discarded.
    constexpr int32_t kTile = kDotTileColumns<B>;
    const int32_t rows = (nx + 3) / 4 * 4, columns = (ny + kTile - 1) / kTile * kTile;
    for (int32_t q = 0; q < rows; ++q)
        std::fill(S + q * ld, S + q * ld + columns, 0.0);
    const double* xs[Rows + 4] = {};
    const double* ys[Rows + 2] = {};
    for (int32_t i0 = 0; i0 < n; i0 += kProductChunk3D) {
        const int32_t len = std::min(kProductChunk3D, n - i0);
        for (int32_t q = 0; q < nx + 3; ++q)
            xs[q] = x[std::min(q, nx - 1)] + i0;
        for (int32_t p = 0; p < ny + kTile - 1; ++p)
            ys[p] = y[std::min(p, ny - 1)] + i0;
        for (int32_t q = 0; q < nx; q += 4)
            for (int32_t p = 0; p < ny; p += kTile)
                DotTile<B>(xs + q, ys + p, len, S + q * ld + p, ld);
    }
}

// Columns of a column panel are solved one by one kSolveStep3D at a time; the
// dots over the panel's columns before a step are formed as one more product
// panel.

// x[q][c] <- (x[q][c] - sum_{i<c} x[q][i] L[c][i]) / L[c][c] for the columns
// c in [c0, c1) of node's factor rows (final), in ascending c.
// Up to Rows rows x, up to kSolveColumns3D columns; S as DotPanel<B, Rows> has it.
// yAhead: the factor rows c0 .. c1 - 1 packed ahead over c0 elements, when
// many panels of rows share them.
template <class B, int32_t Rows = kWideRows3D, class Node>
void SolveColumns(const Node& node, double* const* x, int32_t nx, int32_t c0, int32_t c1, double* S,
                  PackedRows3D yAhead = {}) noexcept
{
    constexpr int32_t ld = Rows + 2;
    // The products over the panel's earlier columns sit beside the others.
    static_assert(kSolveColumns3D + kSolveStep3D + 2 <= ld, "a step's products must fit beside the panel's");
    double* const inner = S + kSolveColumns3D;
    const double* y[kSolveColumns3D] = {};
    const int32_t ny = c1 - c0;
    for (int32_t p = 0; p < ny; ++p)
        y[p] = node.FrontRow(c0 + p);
    DotPanel<B, Rows>(x, nx, y, ny, c0, S, {}, yAhead);
    const double* xs[Rows];
    for (int32_t q = 0; q < nx; ++q)
        xs[q] = x[q] + c0;
    constexpr int32_t kChains = 8;
    for (int32_t s0 = 0; s0 < ny; s0 += kSolveStep3D) {
        const int32_t s1 = std::min(ny, s0 + kSolveStep3D);
        const int32_t cs = c0 + s0;
        if (s0 > 0) {
            const double* ys[kSolveStep3D];
            for (int32_t p = s0; p < s1; ++p)
                ys[p - s0] = y[p] + c0;
            DotPanel<B, Rows>(xs, nx, ys, s1 - s0, s0, inner);
        }
        if (PackedProducts<B>()) {
            // The products taken off, then the step's triangle solved with
            // the rows in the vector lanes.
            const double* l[kSolveStep3D];
            uint8_t live[kSolveStep3D];
            for (int32_t p = s0; p < s1; ++p) {
                l[p - s0] = y[p] + cs;
                live[p - s0] = 1;
            }
            for (int32_t q = 0; q < nx; ++q)
                for (int32_t p = s0; p < s1; ++p) {
                    const double v = x[q][c0 + p] - S[q * ld + p];
                    x[q][c0 + p] = s0 > 0 ? v - inner[q * ld + p - s0] : v;
                }
            for (int32_t q0 = 0; q0 < nx; q0 += kPackedSolveRows) {
                double* rows[kPackedSolveRows];
                const int32_t count = std::min(kPackedSolveRows, nx - q0);
                for (int32_t t = 0; t < count; ++t)
                    rows[t] = x[q0 + t] + cs;
                SolveRowsAgainstLower(rows, count, l, live, s1 - s0);
            }
            continue;
        }
        for (int32_t p = s0; p < s1; ++p) {
            const int32_t c = c0 + p;
            const double* lc = y[p];
            const double d = lc[c];
            const auto start = [&](int32_t q) {
                const double v = x[q][c] - S[q * ld + p];
                return s0 > 0 ? v - inner[q * ld + p - s0] : v;
            };
            // Several rows side by side, so that their sums run as
            // independent chains; each row's sum keeps the order of its
            // elements.
            int32_t q = 0;
            for (; q + kChains <= nx; q += kChains) {
                double v[kChains];
#pragma GCC unroll 8
                for (int32_t t = 0; t < kChains; ++t)
                    v[t] = start(q + t);
                for (int32_t i = cs; i < c; ++i) {
                    const double l = lc[i];
#pragma GCC unroll 8
                    for (int32_t t = 0; t < kChains; ++t)
                        v[t] -= x[q + t][i] * l;
                }
#pragma GCC unroll 8
                for (int32_t t = 0; t < kChains; ++t)
                    x[q + t][c] = v[t] / d;
            }
            for (; q < nx; ++q) {
                double* xq = x[q];
                double v = start(q);
                for (int32_t i = cs; i < c; ++i)
                    v -= xq[i] * lc[i];
                xq[c] = v / d;
            }
        }
    }
}

// One side of the node as the factorisation sees it.
template <class B>
struct FacePlan3D {
    bool on = false;
    int32_t rows = 0;
    const int32_t* idx = nullptr;
    DissectionNode3D<B>* neighbour = nullptr;
    // The neighbour lies above the cut: it gathers the updates itself
    // (GatherFrom), so the nodes that push into it need not run in turn.
    bool deferred = false;
};

// The coupling block between the neighbours of two sides of the node, held
// by the deeper one (side a) towards the shallower one (side b).
struct PairPlan3D {
    int a = 0, b = 0;
    double* target = nullptr;
    int32_t strideA = 0;
    bool deferred = false; // the holder gathers the updates
    KVS::OwnedBlock<int32_t> column; // col(b) for every face row b of side b
};

template <class B>
struct FactorPlan3D {
    DissectionNode3D<B>* node = nullptr;
    int32_t m = 0;
    FacePlan3D<B> faces[6];
    PairPlan3D pairs[15];
    int pairCount = 0;

    explicit FactorPlan3D(DissectionNode3D<B>& n) : node(&n), m(n.Unknowns())
    {
        for (int f = 0; f < 6; ++f) {
            const FaceCoupling3D<B>& face = n.Face(f);
            if (!face.nonEmpty)
                continue;
            faces[f] = FacePlan3D<B>{true, face.overlapCount, face.neighbourIndex.Get(), face.neighbour,
                                     face.neighbour->AboveCut()};
            // A face's overlap and the neighbour's separator are numbered
            // with the same axis outermost, so the neighbour's indices of
            // the face rows increase: the updates go along runs of them.
            if (!std::is_sorted(faces[f].idx, faces[f].idx + faces[f].rows))
                throw KVS::EInternal();
        }
        for (int f1 = 0; f1 < 6; ++f1)
            for (int f2 = f1 + 1; f2 < 6; ++f2) {
                if (!faces[f1].on || !faces[f2].on)
                    continue;
                PairPlan3D& pair = pairs[pairCount++];
                const bool firstDeeper = faces[f2].neighbour->Depth() < faces[f1].neighbour->Depth();
                pair.a = firstDeeper ? f1 : f2;
                pair.b = firstDeeper ? f2 : f1;
                DissectionNode3D<B>& holder = *faces[pair.a].neighbour;
                const FaceCoupling3D<B>& target = holder.Face(pair.b);
                if (target.neighbour != faces[pair.b].neighbour || !target.block)
                    throw KVS::EInternal();
                pair.target = target.block;
                pair.deferred = faces[pair.a].deferred;
                pair.strideA = holder.RowStride();
                const FaceCoupling3D<B>& own = n.Face(pair.b);
                KVS::OwnedBlock<int32_t> column(own.overlapCount);
                pair.column.Swap(column);
                const BoxOrder3D from = own.OverlapOrder(pair.b);
                const BoxOrder3D to = target.OverlapOrder(pair.b);
                const DissectionBox3D& box = target.overlapBox;
                from.ForEach([&](CellTriple w, int32_t r) {
                    for (int c = 0; c < 3; ++c)
                        if (AxisOf(w, c) < AxisOf(box.lo, c) || AxisOf(w, c) >= AxisOf(box.hi, c))
                            throw KVS::EInternal();
                    pair.column.Get()[r] = to.Index(w);
                });
            }
    }
};

// Rows of one block of the extended front, handed out in panels.
template <class B>
struct BlockRows3D {
    const FactorPlan3D<B>& plan;
    int32_t ownBegin, ownEnd;   // own rows
    int32_t faceBegin, faceEnd; // face row numbers

    BlockRows3D(const FactorPlan3D<B>& p, int32_t s, int32_t e) noexcept
        : plan(p),
          ownBegin(std::min(s, p.m)),
          ownEnd(std::min(e, p.m)),
          faceBegin(std::max(s, p.m) - p.m),
          faceEnd(std::max(e, p.m) - p.m)
    {
    }
    int32_t FaceEnd(int f) const noexcept { return std::min(faceEnd, plan.faces[f].rows); }
    // The rows ForPanels(from, ...) hands out.
    int32_t Count(int32_t from) const noexcept
    {
        int32_t n = std::max(0, ownEnd - std::max(from, ownBegin));
        for (int fc = 0; fc < 6; ++fc)
            if (plan.faces[fc].on)
                n += std::max(0, FaceEnd(fc) - faceBegin);
        return n;
    }

    // f(rows, count) over the own rows from `from` on and every face row,
    // up to Rows at a time.
    template <int32_t Rows, class F>
    void ForPanels(int32_t from, F&& f) const
    {
        double* rows[Rows];
        int32_t n = 0;
        const auto add = [&](double* row) {
            rows[n++] = row;
            if (n == Rows) {
                f(rows, n);
                n = 0;
            }
        };
        for (int32_t t = std::max(from, ownBegin); t < ownEnd; ++t)
            add(plan.node->FrontRow(t));
        for (int fc = 0; fc < 6; ++fc)
            if (plan.faces[fc].on)
                for (int32_t r = faceBegin; r < FaceEnd(fc); ++r)
                    add(plan.node->FaceRow(fc, r));
        if (n > 0)
            f(rows, n);
    }
};

// For every pair (r, l) with r in xRange of side fx and l in yRange of side
// fy, the dot(F_fx[r], F_fy[l]) over m, handed over a run of l at a time:
// emit(r, l0, values, count) with values[k] for l = l0 + k. With `lower`
// (fx == fy) only the dots with l <= r are wanted: the l beyond r's block
// are skipped, and the values past l = r may be left unformed. S:
// (Rows + 4) * (Rows + 2) doubles.
//
// An ancestor's update from a large front is one long stretch of a worker's
// time (the whole face against itself times the front's unknowns), so every
// panel looks at the pool first: a stop asked for meanwhile (or another
// worker's failure) ends it there. One row of panels of the outer loop
// against a long face took up to 0.64 s near the root of a 60^3 box, so
// the panels of the inner loop look too.
template <class B, int32_t Rows = kWideRows3D, class Emit>
void ForFaceDots(const DissectionNode3D<B>& node, int fx, int32_t x0, int32_t x1, int fy, int32_t y0, int32_t y1,
                 double* S, Emit&& emit, bool lower, const ThreadPool& pool)
{
    constexpr int32_t ld = Rows + 2;
    const int32_t m = node.Unknowns();
    const double* xs[Rows] = {};
    const double* ys[Rows] = {};
    const auto emitPanel = [&](int32_t r0, int32_t nr, int32_t l0, int32_t nl) {
        for (int32_t q = 0; q < nr; ++q)
            emit(r0 + q, l0, static_cast<const double*>(S + q * ld), nl);
    };
    // The panels of the smaller side are each packed once, for all the
    // panels of the other side brought against them (with `lower`, the x
    // side, whose panels meet the most y rows): packing the larger side would
    // repeat for every caller that shares it, such as the pieces of a gather.
    const auto fill = [&](const double** rows, int f, int32_t first, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            rows[i] = node.FaceRow(f, first + i);
    };
    // A panel packed ahead when more than one panel of the other side meets it.
    const auto packAhead = [&](const double* const* rows, int32_t count, bool shared) {
        if (PackedProducts<B>() && shared)
            if (double* room = ThreadPackedColumns(PackedRowsSize(count, m)))
                return PackRowsAhead(rows, count, m, room);
        return PackedRows3D{};
    };
    if (!lower && y1 - y0 < x1 - x0) {
        for (int32_t l0 = y0; l0 < y1; l0 += Rows) {
            ThrowIfPoolFailed(pool);
            const int32_t nl = std::min(Rows, y1 - l0);
            fill(ys, fy, l0, nl);
            const PackedRows3D yAhead = packAhead(ys, nl, x1 - x0 > Rows);
            for (int32_t r0 = x0; r0 < x1; r0 += Rows) {
                ThrowIfPoolFailed(pool);
                const int32_t nr = std::min(Rows, x1 - r0);
                fill(xs, fx, r0, nr);
                DotPanel<B, Rows>(xs, nr, ys, nl, m, S, {}, yAhead);
                emitPanel(r0, nr, l0, nl);
            }
        }
        return;
    }
    for (int32_t r0 = x0; r0 < x1; r0 += Rows) {
        ThrowIfPoolFailed(pool);
        const int32_t nr = std::min(Rows, x1 - r0);
        fill(xs, fx, r0, nr);
        const int32_t yEnd = lower ? std::min(y1, r0 + nr) : y1;
        const PackedRows3D xAhead = packAhead(xs, nr, yEnd - y0 > Rows);
        for (int32_t l0 = y0; l0 < yEnd; l0 += Rows) {
            ThrowIfPoolFailed(pool);
            const int32_t nl = std::min(Rows, yEnd - l0);
            fill(ys, fy, l0, nl);
            DotPanel<B, Rows>(xs, nr, ys, nl, m, S, xAhead, {}, lower ? r0 - l0 : kWholePanel);
            emitPanel(r0, nr, l0, nl);
        }
    }
}

// row[at[k]] -= v[k] for k < count; at increasing.
inline void SubtractRun(double* row, const int32_t* at, const double* v, int32_t count) noexcept
{
    // Most runs land on consecutive columns (a face's rows follow the
    // neighbour's order along its fastest axis): those go in whole vectors.
    if (count > 0 && at[count - 1] - at[0] == count - 1) {
        // Two at a time by hand: the build's optimiser leaves such a loop
        // scalar. Each entry is the same one subtraction either way.
        double* const to = row + at[0];
        int32_t k = 0;
        for (; k + 2 <= count; k += 2)
            _mm_storeu_pd(to + k, _mm_sub_pd(_mm_loadu_pd(to + k), _mm_loadu_pd(v + k)));
        if (k < count)
            to[k] -= v[k];
        return;
    }
    for (int32_t k = 0; k < count; ++k)
        row[at[k]] -= v[k];
}

// The entries of face row r with face rows l0 .. l0 + count - 1 that lie in
// the lower triangle of the neighbour n (l <= r), taken from n's front;
// idx maps face rows to n's unknowns.
template <class B>
void SubtractLower(const DissectionNode3D<B>& n, const int32_t* idx, int32_t r, int32_t l0, const double* v,
                   int32_t count) noexcept
{
    SubtractRun(n.FrontRow(idx[r]), idx + l0, v, std::min(count, r - l0 + 1));
}

// The column panels of a node factorised in several row blocks, packed once
// by the block that publishes them for every later block (each would
// otherwise pack the panels it meets for itself, or its own rows once per
// panel): panel i of block j is the factor rows c0 .. c1 - 1 over their
// first c0 elements, as PackRowsAhead packs them, at data + offset[first[j]
// + i].
struct PublishedPanels3D {
    double* data = nullptr;
    const int64_t* offset = nullptr;
    const int32_t* first = nullptr;
    int32_t blocks = 0;
    double* Room(int32_t j, int32_t i) const noexcept { return data + offset[first[j] + i]; }
    PackedRows3D Panel(int32_t j, int32_t i, int32_t count) const noexcept { return PackedRows3D{Room(j, i), count}; }
};

// Packs the node's factor rows c0 .. c1 - 1 (at most kSolveColumns3D) over their
// first c0 elements into dst (PackedRowsSize(c1 - c0, c0) doubles).
template <class B>
PackedRows3D PackColumnPanel(const DissectionNode3D<B>& node, int32_t c0, int32_t c1, double* dst) noexcept
{
    const double* y[kSolveColumns3D];
    for (int32_t p = 0; p < c1 - c0; ++p)
        y[p] = node.FrontRow(c0 + p);
    return PackRowsAhead(y, c1 - c0, c0, dst);
}

// Row block k of the node's extended front (rows bounds[k] .. bounds[k + 1]):
// the columns of every earlier block as each publishes its pivots, the
// block's own columns, then its share of the forward substitution and of
// the updates of the ancestors (those that are not deferred). S: scratch of
// kWideScratch3D doubles. published: where the blocks' column panels are
// packed for the later blocks (null: nowhere).
template <class B>
void FactorRowBlock(const FactorPlan3D<B>& plan, int32_t k, const int32_t* bounds, std::atomic<int32_t>& pivots,
                    const ThreadPool& pool, double* S, const PublishedPanels3D* published = nullptr)
{
    DissectionNode3D<B>& node = *plan.node;
    const int32_t m = plan.m;
    const int32_t s = bounds[k], e = bounds[k + 1];
    const BlockRows3D<B> rows(plan, s, e);
    double* const rhs = node.RhsData();

    // Columns [c0, c1) for the block's rows from `from` on, kWideRows3D rows at a
    // time. When several panels share the columns' factor rows, those are
    // packed once for all of them.
    // Every panel looks at the pool first: a block of a large front runs for
    // seconds, and a stop asked for meanwhile must not wait for its end.
    const auto solveColumns = [&](int32_t from, int32_t c0, int32_t c1, PackedRows3D ahead) {
        ThrowIfPoolFailed(pool);
        if (!ahead.data && PackedProducts<B>() && rows.Count(from) > kWideRows3D && c0 > 0)
            if (double* room = ThreadPackedColumns(PackedRowsSize(c1 - c0, c0)))
                ahead = PackColumnPanel(node, c0, c1, room);
        rows.template ForPanels<kWideRows3D>(
            from, [&](double* const* x, int32_t n) { SolveColumns<B>(node, x, n, c0, c1, S, ahead); });
    };

    // The columns of every earlier block, as each publishes its pivots.
    for (int32_t j = 0; j < k; ++j) {
        WaitForPivots(pivots, j, pool);
        const int32_t sj = bounds[j], ej = std::min(bounds[j + 1], m);
        for (int32_t c0 = sj, i = 0; c0 < ej; c0 += kSolveColumns3D, ++i) {
            const int32_t c1 = std::min(c0 + kSolveColumns3D, ej);
            solveColumns(0, c0, c1, published && c0 > 0 ? published->Panel(j, i, c1 - c0) : PackedRows3D{});
        }
    }
    // The block's own columns: pivots, forward substitution, and the
    // same columns for the rows below them.
    constexpr int32_t ld = kWideRows3D + 2;
    for (int32_t c0 = rows.ownBegin; c0 < rows.ownEnd; c0 += kSolveColumns3D) {
        const int32_t c1 = std::min(c0 + kSolveColumns3D, rows.ownEnd);
        const int32_t np = c1 - c0;
        double* x[kSolveColumns3D];
        for (int32_t p = 0; p < np; ++p)
            x[p] = node.FrontRow(c0 + p);
        DotPanel<B>(x, np, x, np, c0, S, {}, {}, 0);
        for (int32_t p = 0; p < np; ++p) {
            const int32_t c = c0 + p;
            double* row = x[p];
            double d = row[c] - S[p * ld + p];
            for (int32_t i = c0; i < c; ++i)
                d -= row[i] * row[i];
            if (!(d > 0.0))
                throw GTSR::Exeptions::ECalcImpossible(GTSR::Exeptions::kNoPositivePivot);
            row[c] = std::sqrt(d);
            rhs[c] = (rhs[c] + B::NegDot(row, rhs, c)) / row[c];
            for (int32_t q = p + 1; q < np; ++q) {
                double* xq = x[q];
                double v = xq[c] - S[q * ld + p];
                for (int32_t i = c0; i < c; ++i)
                    v -= xq[i] * row[i];
                xq[c] = v / row[c];
            }
        }
        solveColumns(c1, c0, c1, {});
    }
    // Face rows are complete: their share of the forward substitution.
    for (int f = 0; f < 6; ++f) {
        const FacePlan3D<B>& face = plan.faces[f];
        if (!face.on || face.deferred)
            continue;
        double* const nrhs = face.neighbour->RhsData();
        for (int32_t r = rows.faceBegin; r < rows.FaceEnd(f); ++r)
            nrhs[face.idx[r]] += B::NegDot(node.FaceRow(f, r), rhs, m);
    }
    // The block's column panels, final now, packed for the later blocks.
    if (published && k + 1 < published->blocks)
        for (int32_t c0 = rows.ownBegin, i = 0; c0 < rows.ownEnd; c0 += kSolveColumns3D, ++i)
            PackColumnPanel(node, c0, std::min(c0 + kSolveColumns3D, rows.ownEnd), published->Room(k, i));
    ThrowIfPoolFailed(pool);
    pivots.fetch_add(1, std::memory_order_acq_rel);

    // Updates of the ancestors, each entry owned by the block of the
    // later of its two rows.
    const auto faceDots = [&](int fx, int32_t x0, int32_t x1, int fy, int32_t y0, int32_t y1, auto&& emit,
                              bool lower) { ForFaceDots<B>(node, fx, x0, x1, fy, y0, y1, S, emit, lower, pool); };
    for (int f = 0; f < 6; ++f) {
        const FacePlan3D<B>& face = plan.faces[f];
        if (!face.on || face.deferred || rows.faceBegin >= rows.FaceEnd(f))
            continue;
        ThrowIfPoolFailed(pool);
        DissectionNode3D<B>& n = *face.neighbour;
        faceDots(
            f, rows.faceBegin, rows.FaceEnd(f), f, 0, rows.FaceEnd(f),
            [&](int32_t r, int32_t l0, const double* v, int32_t count) { SubtractLower(n, face.idx, r, l0, v, count); },
            true);
    }
    for (int i = 0; i < plan.pairCount; ++i) {
        const PairPlan3D& pair = plan.pairs[i];
        if (pair.deferred)
            continue;
        ThrowIfPoolFailed(pool);
        const FacePlan3D<B>& fa = plan.faces[pair.a];
        const int32_t* col = pair.column.Get();
        const auto target = [&](int32_t b, int32_t a0, const double* v, int32_t count) {
            SubtractRun(pair.target + int64_t(col[b]) * pair.strideA, fa.idx + a0, v, count);
        };
        // Rows a of the block with every b up to the block's end, then
        // rows b of the block with the a before the block; b on the x side,
        // so that each run goes along a row of the target.
        faceDots(pair.b, 0, rows.FaceEnd(pair.b), pair.a, rows.faceBegin, rows.FaceEnd(pair.a), target, false);
        faceDots(pair.b, rows.faceBegin, rows.FaceEnd(pair.b), pair.a, 0, std::min(rows.faceBegin, fa.rows), target,
                 false);
    }
}

// Owns a boundary list for one node's job.
struct BoundaryList {
    KVS::DynArray<int32_t> items{};
    ~BoundaryList() { KVS::DynArrayFree(items); }
};

// The share of a tree's storage done, after the node that ends at `after`;
// KVS::EInternal when the count runs past the tree's total.
inline double StorageShare(uint64_t before, uint64_t after, uint64_t total)
{
    if (after > total || after < before)
        throw KVS::EInternal();
    return double(after) / double(total);
}

} // namespace

template <class B>
template <class S>
void DissectionNode3D<B>::Assemble(const S& system)
{
    const int32_t g = shared_->order - 1;
    front_.Resize(PackedFrontSize<B>(uint64_t(m_)), B::kAlign);
    rhs_.Resize(uint64_t(m_), B::kAlign);
    const BoxOrder3D order = SeparatorOrder();
    // The unknowns in the system's own order (x fastest), whatever the
    // separator's: the entries of neighbouring unknowns then lie side by
    // side in the system's storage, where the separator's order would
    // fetch a fresh line for nearly every entry.
    const auto forEachInSystemOrder = [&](auto&& f) {
        for (int32_t z = separator_.lo.z; z < separator_.hi.z; ++z)
            for (int32_t y = separator_.lo.y; y < separator_.hi.y; ++y)
                for (int32_t x = separator_.lo.x; x < separator_.hi.x; ++x) {
                    const CellTriple u{z, y, x};
                    f(u, order.Index(u));
                }
    };
    forEachInSystemOrder([&](CellTriple u, int32_t e) {
        double* row = FrontRow(e);
        ForNear(u, g, separator_, [&](CellTriple v) {
            const int32_t c = order.Index(v);
            if (c <= e)
                row[c] = system.MatrixEntry(u, v);
        });
        rhs_.data[e] = system.Rhs(u);
    });
    const int64_t stride = RowStride();
    for (int f = 0; f < 6; ++f) {
        FaceCoupling3D<B>& face = faces_[f];
        face.nonEmpty = face.neighbour != nullptr;
        if (!face.nonEmpty)
            continue;
        blocks_[f].Resize(uint64_t(face.overlapCount) * uint64_t(stride), B::kAlign);
        face.block = blocks_[f].data;
        const BoxOrder3D overlap = face.OverlapOrder(f);
        forEachInSystemOrder([&](CellTriple u, int32_t j) {
            ForNear(u, g, face.overlapBox, [&](CellTriple w) {
                face.block[overlap.Index(w) * stride + j] = system.MatrixEntry(u, w);
            });
        });
        KVS::OwnedBlock<int32_t> fresh(face.overlapCount);
        face.neighbourIndex.Swap(fresh);
        const BoxOrder3D theirs = face.neighbour->SeparatorOrder();
        int32_t* idx = face.neighbourIndex.Get();
        overlap.ForEach([&](CellTriple w, int32_t r) { idx[r] = theirs.Index(w); });
    }
}

template <class B>
void DissectionNode3D<B>::PostOrder(OwnedArray<DissectionNode3D*>& out)
{
    for (DissectionNode3D* child : {left_, right_})
        if (child)
            child->PostOrder(out);
    KVS::Append(out, this);
}

template <class B>
void DissectionNode3D<B>::CollectSources(DissectionNode3D& from, OwnedArray<DissectionNode3D*>& out)
{
    for (DissectionNode3D* child : {from.left_, from.right_})
        if (child)
            CollectSources(*child, out);
    for (const FaceCoupling3D<B>& face : from.faces_)
        if (face.neighbour == this) {
            KVS::Append(out, &from);
            return;
        }
}

template <class B>
void DissectionNode3D<B>::FactorHere(double* S)
{
    ThreadPool& pool = *shared_->pool;
    ThrowIfPoolFailed(pool);
    const FactorPlan3D<B> plan(*this);
    // One worker takes the whole front as one block: nothing to wait for,
    // and the longest runs for the products.
    const int32_t bounds[2] = {0, ExtendedRows()};
    std::atomic<int32_t> pivots{0};
    FactorRowBlock<B>(plan, 0, bounds, pivots, pool, S);
}

template <class B>
template <class Plan>
void DissectionNode3D<B>::GatherFrom(const Plan& plan, int32_t u0, int32_t u1, double* S)
{
    DissectionNode3D& t = *plan.node;
    const int32_t m = t.m_;
    // The face rows' indices increase (FactorPlan3D), so the rows in
    // [u0, u1) are one run.
    const auto rowsIn = [&](const FacePlan3D<B>& face, int32_t& r0, int32_t& r1) {
        const int32_t* idx = face.idx;
        r0 = int32_t(std::lower_bound(idx, idx + face.rows, u0) - idx);
        r1 = int32_t(std::lower_bound(idx, idx + face.rows, u1) - idx);
    };
    for (int f = 0; f < 6; ++f) {
        const FacePlan3D<B>& face = plan.faces[f];
        if (!face.on || face.neighbour != this)
            continue;
        int32_t r0 = 0, r1 = 0;
        rowsIn(face, r0, r1);
        for (int32_t r = r0; r < r1; ++r)
            rhs_.data[face.idx[r]] += B::NegDot(t.FaceRow(f, r), t.rhs_.data, m);
        ForFaceDots<B>(
            t, f, r0, r1, f, 0, r1, S,
            [&](int32_t r, int32_t l0, const double* v, int32_t count) {
                SubtractLower(*this, face.idx, r, l0, v, count);
            },
            true, *shared_->pool);
    }
    for (int i = 0; i < plan.pairCount; ++i) {
        const PairPlan3D& pair = plan.pairs[i];
        const FacePlan3D<B>& fa = plan.faces[pair.a];
        if (fa.neighbour != this)
            continue;
        int32_t a0 = 0, a1 = 0;
        rowsIn(fa, a0, a1);
        const int32_t* col = pair.column.Get();
        // b on the x side, so that each run goes along a row of the target.
        ForFaceDots<B>(
            t, pair.b, 0, plan.faces[pair.b].rows, pair.a, a0, a1, S,
            [&](int32_t b, int32_t a0, const double* v, int32_t count) {
                SubtractRun(pair.target + int64_t(col[b]) * pair.strideA, fa.idx + a0, v, count);
            },
            false, *shared_->pool);
    }
}

namespace {

// The 3D tree as the schedule (TreeSchedule.h) sees it: weighed by the
// storage of its subtrees.
template <class Node>
struct DissectionAccess3D {
    static uint64_t Weight(const Node& n) noexcept { return n.Storage(); }
    static int32_t Depth(const Node& n) noexcept { return n.Depth(); }
    static Node* Child(const Node& n, int32_t side) noexcept { return side == 0 ? n.Left() : n.Right(); }
    static void MarkAbove(Node& n, bool above) noexcept { n.MarkAboveCut(above); }
};

// The cut of a tree (the root always above it) and the nodes of each
// subtree below it in post-order: subtree k (the k-th largest) is
// nodes[first[k]] .. nodes[first[k + 1] - 1], its root last.
template <class Node>
struct TreeCut3D : TreeCut<Node, DissectionAccess3D<Node>> {
    OwnedArray<Node*> nodes;
    OwnedArray<int32_t> first;

    TreeCut3D(Node& root, int32_t share)
        : TreeCut<Node, DissectionAccess3D<Node>>(root, root.Storage() / uint64_t(std::max(1, share)), true)
    {
        for (int32_t k = 0; k < this->subtrees.count; ++k) {
            KVS::Append(first, nodes.count);
            this->subtrees.items[k]->PostOrder(nodes);
        }
        KVS::Append(first, nodes.count);
    }
    int32_t Subtrees() const noexcept { return first.count - 1; }
};

// The nodes of one depth above the cut (none another's ancestor, and every
// update they push deferred to their neighbours), each with its plan, row
// blocks and pivot counter, built for one run and freed with it.
template <class B>
struct LevelNode3D {
    alignas(64) std::atomic<int32_t> pivots{0};
    const FactorPlan3D<B> plan;
    BoundaryList bounds;
    int32_t firstClaim = 0; // the claim of its block 0

    OwnedArray<int64_t> offset;
    OwnedArray<int32_t> first;
    AlignedRow packed;
    PublishedPanels3D published;

    explicit LevelNode3D(DissectionNode3D<B>& node) : plan(node)
    {
        const DissectionShared3D& shared = node.Shared();
        node.SplitRows(shared.budget, shared.minRows, bounds.items);
        if (!PackedProducts<B>() || Blocks() < 2)
            return;
        const int32_t* b = bounds.items.items;
        int64_t size = 0;
        for (int32_t j = 0; j < Blocks(); ++j) {
            KVS::Append(first, offset.count);
            const int32_t ej = std::min(b[j + 1], plan.m);
            for (int32_t c0 = b[j]; c0 < ej; c0 += kSolveColumns3D) {
                KVS::Append(offset, size);
                size += PackedRowsSize(std::min(c0 + kSolveColumns3D, ej) - c0, c0);
            }
        }
        packed.Resize(uint64_t(size), 64);
        published = PublishedPanels3D{packed.data, offset.items, first.items, Blocks()};
    }
    int32_t Blocks() const noexcept { return bounds.items.count - 1; }
    const PublishedPanels3D* Published() const noexcept { return packed.data ? &published : nullptr; }
};

template <class B>
class LevelSet3D {
public:
    LevelSet3D(DissectionNode3D<B>* const* nodes, int32_t count)
        : items_(count, [&](void* place, int32_t i) {
              LevelNode3D<B>* item = ::new (place) LevelNode3D<B>(*nodes[i]);
              item->firstClaim = claims_;
              claims_ += item->Blocks();
          })
    {
    }

    int32_t Claims() const noexcept { return claims_; }
    // Claim k: the blocks of the first node in order, then the next node's.
    // A block waits only for earlier blocks of its node, claimed before it.
    void Run(int32_t k, const ThreadPool& pool, double* S) const
    {
        int32_t i = items_.Count() - 1;
        while (items_[i].firstClaim > k)
            --i;
        LevelNode3D<B>& item = items_[i];
        FactorRowBlock<B>(item.plan, k - item.firstClaim, item.bounds.items.items, item.pivots, pool, S,
                          item.Published());
    }

private:
    int32_t claims_ = 0; // before items_: the items count their claims as they are made
    BuiltArray<LevelNode3D<B>> items_;
};

// The plans of the nodes a depth gathers from, built once for all the
// pieces that read them.
template <class B>
struct PlanSet3D : BuiltArray<FactorPlan3D<B>> {
    PlanSet3D(DissectionNode3D<B>* const* nodes, int32_t count)
        : BuiltArray<FactorPlan3D<B>>(count,
                                      [&](void* place, int32_t i) { ::new (place) FactorPlan3D<B>(*nodes[i]); })
    {
    }
};

} // namespace

template <class B>
template <class S>
void DissectionNode3D<B>::Factor(const S& system, StageProgress& progress, double lo, double hi, uint64_t& running,
                                 uint64_t total)
{
    ThreadPool& pool = *shared_->pool;
    const TreeCut3D<DissectionNode3D> cut(*this, shared_->subtreeShare);
    // Room for the panels' products, one per worker.
    const int32_t workers = pool.WorkerCount();
    if (workers > INT32_MAX / kWideScratch3D)
        throw KVS::EOverflow();
    KVS::OwnedBlock<double> wideScratch(workers * kWideScratch3D);
    const auto WideScratch = [&](int32_t worker) {
        if (worker < 1 || worker > workers)
            throw KVS::EInternal();
        return wideScratch.Get() + int64_t(worker - 1) * kWideScratch3D;
    };

    // The nodes above the cut first: the subtrees below push into them.
    const double start = ProgressPoint(lo, hi, double(running) / double(total));
    RunClaims(
        pool, cut.above.count, progress, [&](int32_t k, int32_t) { cut.above.items[k]->Assemble(system); },
        [&] { return start; });

    const uint64_t before = running;
    std::atomic<uint64_t> done{0};
    RunClaims(
        pool, cut.Subtrees(), progress,
        [&](int32_t k, int32_t worker) {
            EnsurePackingRoom<B>();
            double* const scratch = WideScratch(worker);
            DissectionNode3D* const* nodes = cut.nodes.items + cut.first.items[k];
            const int32_t count = cut.first.items[k + 1] - cut.first.items[k];
            for (int32_t i = count; i-- > 0;) {
                ThrowIfPoolFailed(pool);
                nodes[i]->Assemble(system);
            }
            for (int32_t i = 0; i < count; ++i) {
                nodes[i]->FactorHere(scratch);
                done.fetch_add(nodes[i]->OwnStorage(), std::memory_order_acq_rel);
            }
        },
        [&] { return ProgressPoint(lo, hi, double(before + done.load(std::memory_order_acquire)) / double(total)); });
    running = before + done.load(std::memory_order_acquire);

    // The nodes above the cut a depth at a time, deepest first: each gathers
    // the updates of the nodes under it that border it, then the depth's
    // nodes are factorised side by side.
    OwnedArray<DissectionNode3D*> sources;
    OwnedArray<int32_t> firstSource;
    cut.ForEachDepth(true, [&](DissectionNode3D* const* level, int32_t levelCount) {
        uint64_t storage = 0;
        for (int32_t i = 0; i < levelCount; ++i)
            storage += level[i]->OwnStorage();
        const uint64_t after = running + storage;
        const double begin = ProgressPoint(lo, hi, double(running) / double(total));
        const double end = ProgressPoint(lo, hi, StorageShare(running, after, total));

        // Pieces of each node's unknowns; the last pieces of a node, whose
        // rows meet the most earlier rows, are claimed first.
        OwnedArray<int32_t> firstPiece;
        int32_t pieces = 0;
        for (int32_t i = 0; i < levelCount; ++i) {
            KVS::Append(firstPiece, pieces);
            pieces += GatherPieces(level[i]->m_, levelCount, pool.WorkerCount());
        }
        KVS::Append(firstPiece, pieces);
        sources.count = 0;
        firstSource.count = 0;
        for (int32_t i = 0; i < levelCount; ++i) {
            KVS::Append(firstSource, sources.count);
            level[i]->CollectSources(*level[i], sources);
        }
        KVS::Append(firstSource, sources.count);
        const PlanSet3D<B> plans(sources.items, sources.count);
        // The plans of a depth near the root take a while to build: a stop
        // asked for meanwhile is seen here, not after the gathers' first tick.
        ReportOrStop(progress, begin);
        RunClaims(
            pool, pieces, progress,
            [&](int32_t claim, int32_t worker) {
                EnsurePackingRoom<B>();
                double* const scratch = WideScratch(worker);
                int32_t i = levelCount - 1;
                while (firstPiece.items[i] > claim)
                    --i;
                DissectionNode3D& node = *level[i];
                const int64_t n = firstPiece.items[i + 1] - firstPiece.items[i];
                const int64_t k = n - 1 - (claim - firstPiece.items[i]);
                const int64_t m = node.m_;
                const int32_t u0 = int32_t(m * k / n), u1 = int32_t(m * (k + 1) / n);
                for (int32_t j = firstSource.items[i]; j < firstSource.items[i + 1]; ++j) {
                    ThrowIfPoolFailed(pool);
                    node.GatherFrom(plans[j], u0, u1, scratch);
                }
            },
            [&] { return begin; });

        const LevelSet3D<B> set(level, levelCount);
        ReportOrStop(progress, begin);
        std::atomic<int32_t> blocksDone{0};
        const double blocks = double(std::max(1, set.Claims()));
        RunClaims(
            pool, set.Claims(), progress,
            [&](int32_t claim, int32_t worker) {
                EnsurePackingRoom<B>();
                set.Run(claim, pool, WideScratch(worker));
                blocksDone.fetch_add(1, std::memory_order_acq_rel);
            },
            [&] { return ProgressPoint(begin, end, double(blocksDone.load(std::memory_order_acquire)) / blocks); });
        running = after;
        ReportOrStop(progress, end);
    });
}

template <class B>
template <class F>
void DissectionNode3D<B>::ForEachFaceRow(F&& f) const noexcept
{
    for (int fc = 0; fc < 6; ++fc) {
        const FaceCoupling3D<B>& face = faces_[fc];
        if (!face.nonEmpty)
            continue;
        double* nrhs = face.neighbour->rhs_.data;
        for (int32_t r = 0; r < face.overlapCount; ++r)
            f(FaceRow(fc, r), nrhs[face.neighbourIndex.Get()[r]]);
    }
}

template <class B>
void DissectionNode3D<B>::SubtractFaceSolutions() noexcept
{
    ForEachFaceRow([&](const double* row, double& theirs) { B::SubScaled(rhs_.data, row, theirs, m_); });
}

template <class B>
void DissectionNode3D<B>::SolveUpperInPlace() noexcept
{
    for (int32_t t = m_ - 1; t >= 0; --t)
        B::DivideEliminate(rhs_.data, FrontRow(t), t);
}

template <class B>
template <class Store>
void DissectionNode3D<B>::SolveNodeWith(Store& store)
{
    SubtractFaceSolutions();
    SolveUpperInPlace();
    SeparatorOrder().ForEach([&](CellTriple u, int32_t i) { store(u, rhs_.data[i]); });
}

template <class B>
template <class Store>
void DissectionNode3D<B>::BackSubstituteWith(Store& store, StageProgress& progress, double position)
{
    // Each node reads only its ancestors' solutions and writes only its own
    // unknowns, so the subtrees below the cut run side by side. The
    // substitution of a large tree takes seconds: it asks whether to stop
    // per node above the cut and per node of a subtree.
    const TreeCut3D<DissectionNode3D> cut(*this, shared_->subtreeShare);
    for (int32_t i = cut.above.count; i-- > 0;) {
        ReportOrStop(progress, position);
        cut.above.items[i]->SolveNodeWith(store);
    }
    ThreadPool& pool = *shared_->pool;
    RunClaims(
        pool, cut.Subtrees(), progress,
        [&](int32_t k, int32_t) {
            for (int32_t i = cut.first.items[k + 1]; i-- > cut.first.items[k];) {
                ThrowIfPoolFailed(pool);
                cut.nodes.items[i]->SolveNodeWith(store);
            }
        },
        [&] { return position; });
}

template <class B>
template <class S>
void DissectionNode3D<B>::BackSubstitute(S& system, StageProgress& progress, double position)
{
    auto store = [&](CellTriple u, double v) { system.SetSolution(u, v); };
    BackSubstituteWith(store, progress, position);
}

template <class B>
template <class S>
void DissectionNode3D<B>::BackSubstituteInto(const S& system, double* x, StageProgress& progress,
                                             double position)
{
    auto store = [&](CellTriple u, double v) { x[system.FlatIndex(u)] = v; };
    BackSubstituteWith(store, progress, position);
}

#define TESSARO_DISSECTION_3D(B, O, R)                                                                              \
    template void DissectionNode3D<B>::Assemble(const FieldSystem3D<O, R>&);                                       \
    template void DissectionNode3D<B>::Factor(const FieldSystem3D<O, R>&, StageProgress&, double, double,           \
                                              uint64_t&, uint64_t);                                                 \
    template void DissectionNode3D<B>::BackSubstitute(FieldSystem3D<O, R>&, StageProgress&, double);                \
    template void DissectionNode3D<B>::BackSubstituteInto(const FieldSystem3D<O, R>&, double*, StageProgress&,     \
                                                          double);
#define TESSARO_DISSECTION_3D_BUILD(B)                                                                              \
    TESSARO_DISSECTION_3D(B, 3, float)                                                                              \
    TESSARO_DISSECTION_3D(B, 3, double)                                                                             \
    TESSARO_DISSECTION_3D(B, 4, float)                                                                              \
    TESSARO_DISSECTION_3D(B, 4, double)                                                                             \
    template void DissectionNode3D<B>::SubtractFaceSolutions() noexcept;                                            \
    template void DissectionNode3D<B>::SolveUpperInPlace() noexcept;
TESSARO_DISSECTION_3D_BUILD(Sse2Build)
TESSARO_DISSECTION_3D_BUILD(AvxBuild)
