// The relaxation of the sub-cell grid's nodes toward the fault traces: each
// node's move d = (u, v) in sub-cell units (u along the columns, v along the
// rows) minimises a quadratic energy of an anchor at every node, the curl
// and divergence of the bilinear move field over every sub-cell and a
// contraction of every trace segment toward its end points' offset; held
// components stay at zero. The equations are those of the rift mesh
// adaptation (engine/rift/MeshAdoption.h); here they are solved by greedy
// relaxation, always updating the node whose pending change is largest.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/rift/MeshAdoption.h"
#include "engine/rift/SubCellGrid.h"

namespace InProcess {

// The equations of one node: the u- and v-rows over the 3 x 3 neighbours,
// entry [dr + 1][dc + 1] for the neighbour at row offset dr, column offset
// dc; diagonal rowU[1][1].cu and rowV[1][1].cv.
using RelaxNode = MeshVertex;

// The weights of the sub-cell layouts, the caller's record.
struct RelaxWeights {
    float anchor;
    float unused;
    float curlWeight;
    float divWeight;
    float traceAnchor;
    float traceWeight;
};

// The max-heap of Relax over node positions {row, col}, position 0 a
// placeholder; each node's position kept in `heapPos`. Of two children with
// equal priority above their parent, the right one moves up.
class RelaxHeap {
public:
    RelaxHeap(Table2D<double> priority, Table2D<int32_t> heapPos) noexcept : priority_(priority), pos_(heapPos) {}

    // Room for `n` positions beside the placeholder, allocated at once.
    void Reserve(int32_t n);
    void Clear() noexcept;
    void PushPlaceholder(KVS::IntPair p);
    // Appends the node and sifts it up.
    void Push(int32_t r, int32_t c);
    void SiftUp(int32_t position) noexcept;
    void SiftDown(int32_t position) noexcept;
    // Nodes in the heap (the placeholder not counted).
    int32_t Size() const noexcept { return heap_.count > 0 ? heap_.count - 1 : 0; }
    KVS::IntPair Top() const noexcept { return heap_.items[1]; }
    KVS::IntPair At(int32_t position) const noexcept { return heap_.items[position]; }
    RelaxHeap(const RelaxHeap&) = delete;
    RelaxHeap& operator=(const RelaxHeap&) = delete;

private:
    double Priority(int32_t position) const noexcept
    {
        const KVS::IntPair p = heap_.items[position];
        return priority_.rows[p.first][p.second];
    }
    void Swap(int32_t a, int32_t b) noexcept;

    Table2D<double> priority_;
    Table2D<int32_t> pos_;
    KVS::OwnedArray<KVS::IntPair> heap_;
};

class NodeRelaxSystem : NotCopied {
public:
    // rows x cols nodes, each with `anchor` on both diagonals; u held on the
    // first and last node columns, v on the first and last node rows.
    // KVS::ERange for a negative size, KVS::EOverflow when rows·cols + 1
    // leaves int32, KVS::EOutOfMemory.
    NodeRelaxSystem(int32_t rows, int32_t cols, double anchor);
    ~NodeRelaxSystem();

    int32_t Rows() const noexcept { return nodes_.rowCount; }
    int32_t Cols() const noexcept { return nodes_.colCount; }
    Table2D<RelaxNode>& Nodes() noexcept { return nodes_; }
    const Table2D<RelaxNode>& Nodes() const noexcept { return nodes_; }
    // The heap positions that the last Relax left.
    const Table2D<int32_t>& HeapPositions() const noexcept { return heapPos_; }

    // Holds both components of node (r, c); KVS::EInternal outside the table.
    void HoldNode(int32_t r, int32_t c);

    // `result` = rows x cols moves: the greedy relaxation until no pending
    // change exceeds the tolerance (compared with the squared change).
    // KVS::EParam for a tolerance that is not a positive number and for a
    // free component whose diagonal is not a positive number (the stop test
    // could never hold); GTSR::Exeptions::ECalcImpossible when a pending
    // change stops being a number or the steps reach their cap (4096 per node
    // plus 65536) without meeting the tolerance. `result` is left empty on a
    // failure.
    OwnedTable2D<SubcellShift>& Relax(OwnedTable2D<SubcellShift>& result, double tolerance);

private:
    void Pending(const Table2D<SubcellShift>& x, int32_t r, int32_t c, double& du, double& dv) const noexcept;

    OwnedTable2D<RelaxNode> nodes_;
    OwnedTable2D<double> priority_;
    OwnedTable2D<int32_t> heapPos_;
    int32_t heapReserve_ = 0;
};

// What a trace term needs: the window's lower-left cell, the sub-cell side,
// the system, the trace weight and the weights record (its `traceAnchor`).
struct TraceTermContext {
    int32_t row0;
    int32_t col0;
    int32_t h;
    NodeRelaxSystem* system;
    double traceWeight;
    const RelaxWeights* weights;
};

// The contraction and anchor terms of one trace segment given in fine
// coordinates: its nodes ((y - 15360 row0) div h, (x - 15360 col0) div h)
// and δ = (end - start) / h. KVS::EInternal when the two nodes are not
// lattice neighbours (the diagonals and right-hand sides already changed)
// or lie outside the table; KVS::EParam for h < 1.
void AddTraceSegmentTerm(const TraceTermContext& context, KVS::IntPair start, KVS::IntPair end);

// Relax as a function of the system.
inline OwnedTable2D<SubcellShift>& Relax(NodeRelaxSystem& system, OwnedTable2D<SubcellShift>& result,
                                         double tolerance)
{
    return system.Relax(result, tolerance);
}

} // namespace InProcess
