#include "engine/field3d/MemoryEstimate3D.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/field3d/DissectionTree3D.h"
#include "interfaces/TaskInputs.h"

namespace {

uint64_t Add(uint64_t a, uint64_t b) noexcept
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t Mul(uint64_t a, uint64_t b) noexcept
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t Count(const DissectionBox3D& b) noexcept
{
    return Mul(Mul(uint64_t(std::max(b.Extent(0), 0)), uint64_t(std::max(b.Extent(1), 0))),
               uint64_t(std::max(b.Extent(2), 0)));
}

struct OverLimit {};

// The bytes of the direct solver's tree over a coefficient box, node by node
// as DissectionNode3D builds and assembles it (the AVX layout, the wider
// one), without building it: a node needs only its box and the separators of
// the ancestors on its sides, so the walk holds one path.
class TreeWalk {
public:
    TreeWalk(int32_t g, uint64_t limit) : g_(g), limit_(limit) {}

    uint64_t bytes = 0;

    void Node(const DissectionBox3D& box, const DissectionBox3D* const neighbours[6])
    {
        DissectionBox3D separator{};
        int axis = 0;
        if (SplitBox3D(box, g_, separator, axis)) {
            const int lowFace = 2 * (2 - axis);
            const int32_t split = AxisOf(separator.lo, axis);
            const DissectionBox3D* below[6];
            std::copy(neighbours, neighbours + 6, below);
            below[lowFace + 1] = &separator;
            DissectionBox3D left = box;
            SetAxis(left.hi, axis, split);
            Node(left, below);
            below[lowFace + 1] = neighbours[lowFace + 1];
            below[lowFace] = &separator;
            DissectionBox3D right = box;
            SetAxis(right.lo, axis, split + g_);
            Node(right, below);
        }
        const uint64_t m = Count(separator);
        const uint64_t stride = PadRow<AvxBuild>(m);
        // The packed front, the right-hand side and the node record.
        uint64_t own = Add(Mul(Add(PackedFrontSize<AvxBuild>(m), stride), sizeof(double)),
                           sizeof(DissectionNode3D<AvxBuild>));
        for (int f = 0; f < 6; ++f) {
            if (!neighbours[f])
                continue;
            // The coupling block and the neighbour's index of every row.
            const uint64_t rows = Count(FaceOverlap3D(box, *neighbours[f], f, g_));
            own = Add(own, Add(Mul(Mul(rows, stride), sizeof(double)), Mul(rows, sizeof(int32_t))));
        }
        bytes = Add(bytes, own);
        if (bytes > limit_)
            throw OverLimit{};
    }

private:
    int32_t g_;
    uint64_t limit_;
};

// A row table of rows x cols records (row pointers included) per table,
// d0 tables, and the table of tables.
uint64_t Table3DBytes(uint64_t d0, uint64_t d1, uint64_t d2, uint64_t recordBytes) noexcept
{
    return Add(Mul(d0, sizeof(void*)), Mul(d0, Add(Mul(d1, sizeof(void*)), Mul(Mul(d1, d2), recordBytes))));
}

// What the measured peaks hold beyond the blocks counted here: the
// allocator's rounding and headers, the worker threads' stacks and the
// panels the top nodes of the tree pack ahead (bench/Field3DMemoryBench.cpp).
constexpr uint64_t kOverheadPercent = 10;
constexpr uint64_t kOverheadBytes = uint64_t(64) << 20;

} // namespace

uint64_t Field3DMemoryEstimate::Peak() const noexcept
{
    const uint64_t solve = Add(coefficients, Add(system, solver));
    const uint64_t sample = Add(coefficients, grids);
    const uint64_t blocks = std::max(solve, sample);
    return Add(Add(blocks, Mul(blocks / 100, kOverheadPercent)), kOverheadBytes);
}

Field3DMemoryEstimate EstimateFlatField3DFit(int32_t order, int32_t nz, int32_t ny, int32_t nx, int32_t nodesPerCell,
                                             uint32_t realBytes, int32_t solverKind, uint64_t stopAbove)
{
    Field3DMemoryEstimate e;
    if (order < 2 || nz < 1 || ny < 1 || nx < 1)
        return e;
    const uint64_t k = uint64_t(order) - 1;
    const uint64_t cz = uint64_t(nz) + k, cy = uint64_t(ny) + k, cx = uint64_t(nx) + k;
    const uint64_t n = Mul(Mul(cz, cy), cx);
    e.coefficients = Table3DBytes(cz, cy, cx, realBytes);
    // The stored offsets, half of the (2K + 1)^3 stencil with the diagonal,
    // and the right-hand side.
    const uint64_t width = 2 * k + 1;
    const uint64_t slots = (width * width * width + 1) / 2 + 1;
    e.system = Mul(Mul(n, slots), sizeof(double));
    if (nodesPerCell > 0) {
        const uint64_t a = uint64_t(nodesPerCell);
        const uint64_t d0 = Add(Mul(uint64_t(nz), a), 1), d1 = Add(Mul(uint64_t(ny), a), 1),
                       d2 = Add(Mul(uint64_t(nx), a), 1);
        // A value, and three gradient components.
        e.grids = Add(Table3DBytes(d0, d1, d2, realBytes), Table3DBytes(d0, d1, d2, 3 * uint64_t(realBytes)));
    }
    const bool direct = solverKind == kSolver3DDirect || solverKind == kSolver3DNoChoice;
    // The solution; the conjugate gradients keep five vectors more.
    e.solver = Mul(n, (direct ? 1 : 6) * sizeof(double));
    // The preconditioner's incomplete factor drops so little at its
    // tolerance that it takes what the complete one takes (measured within
    // a few per cent of the direct solver's peak), so it is counted as the
    // direct solver's tree.
    if (!direct && solverKind != kSolver3DPreconditioned)
        return e;
    const uint64_t others = Add(e.coefficients, Add(e.system, e.solver));
    if (cz > INT32_MAX || cy > INT32_MAX || cx > INT32_MAX || n > INT32_MAX) {
        e.solver = UINT64_MAX; // the solver refuses the box as an overflow
        return e;
    }
    if (others > stopAbove) {
        e.partial = true;
        return e;
    }
    TreeWalk walk(int32_t(k), stopAbove - others);
    const DissectionBox3D box{CellTriple{0, 0, 0}, CellTriple{int32_t(cz), int32_t(cy), int32_t(cx)}};
    const DissectionBox3D* const none[6] = {};
    try {
        walk.Node(box, none);
    } catch (const OverLimit&) {
        e.partial = true;
    }
    e.solver = Add(e.solver, walk.bytes);
    return e;
}

void RequireMemoryForFlatField3DTask(int32_t mode, int32_t nz, int32_t ny, int32_t nx, int32_t cellRatio,
                                     uint32_t realBytes, int32_t solverKind)
{
    if (mode != 2 && mode != 3)
        return;
    // A ratio the sampling refuses is refused there, after the fit.
    const int32_t ratio = cellRatio >= 1 && 15360 % cellRatio == 0 ? cellRatio : 0;
    const uint64_t available = AvailableMemoryBytes();
    if (EstimateFlatField3DFit(mode + 1, nz, ny, nx, ratio, realBytes, solverKind, available).Peak() > available)
        throw KVS::EOutOfMemory();
}
