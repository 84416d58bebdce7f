/*
 * Solves for the node moves by repeatedly updating the node with the largest pending change. Relax
 * computes that change for every node, orders the nodes in a max-heap, applies the change at the
 * top and recomputes the 3 x 3 block around it, until the top falls within the tolerance. The heap
 * and the system share the priority and position tables, so a changed priority must be followed by
 * sifting that node. Trace segment terms and held nodes alter the equations and therefore have to
 * be set before Relax.
 */
#include "engine_inproc/cutmesh/NodeRelaxation.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/GridMetric2D.h"

namespace InProcess {

void RelaxHeap::Reserve(int32_t n)
{
    // One more entry than n is allocated for the placeholder, so n = INT32_MAX would overflow.
    if (n < 0 || n == INT32_MAX)
        throw KVS::EOverflow();
    heap_.Reset();
    heap_.items = KVS::ArrayDetail::AllocItems<KVS::IntPair>(n + 1);
    heap_.capacity = n + 1;
}

void RelaxHeap::Clear() noexcept
{
    heap_.Reset();
}

// Has to come before the first Push: it takes position 0, which puts the root at 1 and the
// children of position p at 2p and 2p + 1.
void RelaxHeap::PushPlaceholder(KVS::IntPair p)
{
    KVS::Append(heap_, p);
}

void RelaxHeap::Push(int32_t r, int32_t c)
{
    const int32_t at = KVS::Append(heap_, KVS::IntPair{r, c});
    // Stored before sifting because SiftUp writes positions only when it swaps.
    pos_.rows[r][c] = at;
    SiftUp(at);
}

void RelaxHeap::Swap(int32_t a, int32_t b) noexcept
{
    std::swap(heap_.items[a], heap_.items[b]);
    const KVS::IntPair pa = heap_.items[a], pb = heap_.items[b];
    pos_.rows[pa.first][pa.second] = a;
    pos_.rows[pb.first][pb.second] = b;
}

void RelaxHeap::SiftUp(int32_t position) noexcept
{
    // Stopping at position 1 keeps the placeholder out of the comparison; its {rows, cols} lies
    // outside the priority table. Equal priorities do not swap.
    while (position > 1 && Priority(position / 2) < Priority(position)) {
        Swap(position, position / 2);
        position /= 2;
    }
}

void RelaxHeap::SiftDown(int32_t position) noexcept
{
    for (;;) {
        // Doubling a position above 2^30 would overflow int32, so the children are computed in 64
        // bits and narrowed only once they are known to be below the count.
        const int64_t left = int64_t(position) * 2, right = left + 1;
        const double own = Priority(position);
        const bool leftAbove = left < heap_.count && Priority(int32_t(left)) > own;
        const bool rightAbove = right < heap_.count && Priority(int32_t(right)) > own;
        int32_t to;
        if (leftAbove && rightAbove)
            to = Priority(int32_t(right)) >= Priority(int32_t(left)) ? int32_t(right) : int32_t(left);
        else if (leftAbove)
            to = int32_t(left);
        else if (rightAbove)
            to = int32_t(right);
        else
            return;
        Swap(position, to);
        position = to;
    }
}

NodeRelaxSystem::NodeRelaxSystem(int32_t rows, int32_t cols, double anchor)
{
    if (rows < 0 || cols < 0)
        throw KVS::ERange();
    // Counts the heap's placeholder as well: 3 x 4 nodes need 13 slots, of which 12 are passed to
    // Reserve.
    const int64_t slots = int64_t(rows) * cols + 1;
    if (slots > INT32_MAX)
        throw KVS::EOverflow();
    heapReserve_ = int32_t(slots - 1);
    CreateMeshVertexTable(nodes_, rows, cols, anchor);
    if (rows > 0 && cols > 0) {
        AssignFilledTable(priority_, rows, cols, 0.0);
        AssignFilledTable(heapPos_, rows, cols, int32_t(0));
    }
}

NodeRelaxSystem::~NodeRelaxSystem() = default;

void NodeRelaxSystem::HoldNode(int32_t r, int32_t c)
{
    if (r < 0 || c < 0 || r >= Rows() || c >= Cols())
        throw KVS::EInternal();
    nodes_.rows[r][c].fixU = 1;
    nodes_.rows[r][c].fixV = 1;
}

void NodeRelaxSystem::Pending(const Table2D<SubcellShift>& x, int32_t r, int32_t c, double& du,
                              double& dv) const noexcept
{
    const RelaxNode& n = nodes_.rows[r][c];
    double su = 0.0, sv = 0.0;
    for (int dr = -1; dr <= 1; ++dr) {
        const int32_t nr = r + dr;
        if (nr < 0 || nr >= Rows())
            continue;
        for (int dc = -1; dc <= 1; ++dc) {
            const int32_t nc = c + dc;
            if (nc < 0 || nc >= Cols())
                continue;
            const SubcellShift& m = x.rows[nr][nc];
            su += n.rowU[dr + 1][dc + 1].cu * m.du + n.rowU[dr + 1][dc + 1].cv * m.dv;
            sv += n.rowV[dr + 1][dc + 1].cu * m.du + n.rowV[dr + 1][dc + 1].cv * m.dv;
        }
    }
    // Half-way to what the node's own equation asks with the others fixed.
    du = n.fixU ? 0.0 : 0.5 * (n.rhsU - su) / n.rowU[1][1].cu;
    dv = n.fixV ? 0.0 : 0.5 * (n.rhsV - sv) / n.rowV[1][1].cv;
}

OwnedTable2D<SubcellShift>& NodeRelaxSystem::Relax(OwnedTable2D<SubcellShift>& result, double tolerance)
{
    result.Reset();
    // Written as a negation so that a NaN tolerance is rejected too.
    if (!(tolerance > 0.0))
        throw KVS::EParam();
    const int32_t rows = Rows(), cols = Cols();
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            // Pending divides by these diagonals for free components only, so a held component is
            // not tested.
            const RelaxNode& n = nodes_.rows[r][c];
            if ((!n.fixU && !(n.rowU[1][1].cu > 0.0 && std::isfinite(n.rowU[1][1].cu))) ||
                (!n.fixV && !(n.rowV[1][1].cv > 0.0 && std::isfinite(n.rowV[1][1].cv))))
                throw KVS::EParam();
        }
    }
    OwnedTable2D<SubcellShift> x;
    AssignFilledTable(x, rows, cols, SubcellShift{0.0, 0.0});
    if (rows == 0 || cols == 0) {
        result.Swap(x);
        return result;
    }
    OwnedTable2D<SubcellShift> change;
    AssignFilledTable(change, rows, cols, SubcellShift{0.0, 0.0});

    RelaxHeap heap(priority_, heapPos_);
    heap.Reserve(heapReserve_);
    heap.PushPlaceholder(KVS::IntPair{rows, cols});
    const auto refresh = [&](int32_t r, int32_t c) {
        SubcellShift& d = change.rows[r][c];
        Pending(x, r, c, d.du, d.dv);
        // The square of the larger component: a tolerance of 0.0001 stops the loop once no
        // component would move by more than 0.01.
        priority_.rows[r][c] = std::max(d.du * d.du, d.dv * d.dv);
    };
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            refresh(r, c);
            heap.Push(r, c);
        }
    }

    const int64_t cap = 4096 * (int64_t(rows) * cols) + 65536;
    int64_t steps = 0;
    while (heap.Size() > 0) {
        const KVS::IntPair top = heap.Top();
        const double p = priority_.rows[top.first][top.second];
        // A NaN priority fails this comparison and so reaches the isnan test below instead of
        // passing as converged.
        if (tolerance >= p)
            break;
        if (std::isnan(p) || steps == cap)
            throw GTSR::Exeptions::ECalcImpossible();
        ++steps;
        const int32_t r = top.first, c = top.second;
        x.rows[r][c].du += change.rows[r][c].du;
        x.rows[r][c].dv += change.rows[r][c].dv;
        // A node's move enters the equations of its eight neighbours and its own, so these are the
        // priorities that can change. Each is sifted before the next is refreshed, which leaves
        // one entry at a time out of order. Nodes are not removed from the heap.
        for (int32_t nr = std::max(0, r - 1); nr < std::min(r + 2, rows); ++nr) {
            for (int32_t nc = std::max(0, c - 1); nc < std::min(c + 2, cols); ++nc) {
                refresh(nr, nc);
                const int32_t at = heapPos_.rows[nr][nc];
                heap.SiftUp(at);
                // The position is read again because SiftUp may have moved the node.
                heap.SiftDown(heapPos_.rows[nr][nc]);
            }
        }
    }
    result.Swap(x);
    return result;
}

void AddTraceSegmentTerm(const TraceTermContext& context, KVS::IntPair start, KVS::IntPair end)
{
    if (context.h < 1)
        throw KVS::EParam();
    const int64_t X0 = int64_t(kFinePerCell) * context.col0, Y0 = int64_t(kFinePerCell) * context.row0;
    const auto node = [&](KVS::IntPair p, int64_t& r, int64_t& c) {
        // With h = 5120 and row0 = 2, the origin is 30720, and y = 35850 gives 5130 / 5120, which
        // is row 1.
        r = (p.second - Y0) / context.h;
        c = (p.first - X0) / context.h;
    };
    int64_t sr, sc, er, ec;
    node(start, sr, sc);
    node(end, er, ec);
    const double inv = 1.0 / context.h;
    const double dx = double(int64_t(end.first) - start.first) * inv;
    const double dy = double(int64_t(end.second) - start.second) * inv;
    Table2D<RelaxNode>& nodes = context.system->Nodes();
    const auto inside = [&](int64_t r, int64_t c) {
        return r >= 0 && c >= 0 && r < nodes.rowCount && c < nodes.colCount;
    };
    // Tested before the spring is added, so a segment outside the table changes no equation, and
    // the indices can then be narrowed to int32.
    if (!inside(sr, sc) || !inside(er, ec))
        throw KVS::EInternal();
    AddVertexSpring(nodes, int32_t(sr), int32_t(sc), int32_t(er), int32_t(ec), dx, dy, context.traceWeight,
                    double(context.weights->traceAnchor));
}

} // namespace InProcess
