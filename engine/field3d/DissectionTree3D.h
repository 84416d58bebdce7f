// The nested-dissection tree of the 3D direct solver. A node covers a box of
// coefficients; an inner node eliminates a slab of Order - 1 layers that cuts
// its box in two (coefficients of order k interact only within k - 1 layers,
// so the slab decouples the halves), a leaf its whole box. Each node keeps the
// dense packed front of its separator and, per side of its box, a dense block
// of its couplings with the ancestor whose separator lies on that side; the
// factorisation (DirectFactor3D.cpp) fills them into the Cholesky factor in
// place, so the tree's storage, known from the geometry alone, is the whole
// factor.
//
// Boxes are [lo, hi) of coefficient indices (z, y, x). Axis numbers are the
// positions in a CellTriple: 0 z, 1 y, 2 x. Faces: 0 low x, 1 high x, 2 low y,
// 3 high y, 4 low z, 5 high z.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/ThreadPool.h"
#include "engine/spline/Containers.h"
#include "base/Owned.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/SolverBlocking.h"
#include "engine/progress/StageProgress.h"
#include "engine/field3d/FieldSystem3D.h"

inline int32_t AxisOf(CellTriple t, int axis) noexcept
{
    return axis == 0 ? t.z : axis == 1 ? t.y : t.x;
}
inline void SetAxis(CellTriple& t, int axis, int32_t v) noexcept
{
    (axis == 0 ? t.z : axis == 1 ? t.y : t.x) = v;
}
// The CellTriple axis of face f (x for faces 0 and 1, y for 2, 3, z for 4, 5).
constexpr int FaceAxis(int f) noexcept
{
    return 2 - f / 2;
}

struct DissectionBox3D {
    CellTriple lo{}, hi{};
    int32_t Extent(int axis) const noexcept { return AxisOf(hi, axis) - AxisOf(lo, axis); }
    friend bool operator==(const DissectionBox3D&, const DissectionBox3D&) = default;
};

// The separator of a node over `box` for a coupling reach g = Order - 1:
// the g layers across the middle of a longest axis (ties go to z over y and
// y over x) when that axis spans 3 g or more; else the node is a leaf and its
// separator is the whole box (false). The tree and the memory estimate of a
// fit cut alike through this one rule.
bool SplitBox3D(const DissectionBox3D& box, int32_t g, DissectionBox3D& separator, int& axis) noexcept;
// The unknowns of a neighbour's separator that a node over `box` couples
// with across face f (reach g).
DissectionBox3D FaceOverlap3D(const DissectionBox3D& box, const DissectionBox3D& neighbourSeparator, int face, int32_t g) noexcept;

// The linear order of a box's unknowns: the axis `slow` outermost, the other
// two following cyclically in the order z, y, x (z slowest: x innermost; y
// slowest: then x, then z; x slowest: then z, then y).
struct BoxOrder3D {
    CellTriple lo{};
    int axes[3] = {0, 1, 2}; // outermost first
    int32_t extents[3] = {0, 0, 0};

    BoxOrder3D() noexcept = default;
    BoxOrder3D(const DissectionBox3D& box, int slow) noexcept;
    int32_t Index(CellTriple a) const noexcept;
    CellTriple At(int32_t index) const noexcept;
    // Calls f(unknown, index) for every unknown in order.
    template <class F>
    void ForEach(F&& f) const
    {
        int32_t index = 0;
        CellTriple a = lo;
        for (int32_t i = 0; i < extents[0]; ++i)
            for (int32_t j = 0; j < extents[1]; ++j)
                for (int32_t k = 0; k < extents[2]; ++k) {
                    SetAxis(a, axes[0], AxisOf(lo, axes[0]) + i);
                    SetAxis(a, axes[1], AxisOf(lo, axes[1]) + j);
                    SetAxis(a, axes[2], AxisOf(lo, axes[2]) + k);
                    f(a, index++);
                }
    }
};

// What every node of one tree reads from its solver.
struct DissectionShared3D {
    int32_t order = 3;
    ThreadPool* pool = nullptr;
    int32_t budget = kDirectBudget3D; // lower-triangle entries of one row block
    int32_t minRows = 32;   // rows of one row block where the node has them
    // A node whose subtree holds at most 1/subtreeShare of the tree's
    // storage is factorised whole by one worker, side by side with the
    // other such subtrees; the nodes above them one at a time, each on the
    // whole pool. Geometry alone decides the cut, so the factor's bits do
    // not depend on the number of workers.
    int32_t subtreeShare = kSubtreeShare3D;
};

template <class B>
class DissectionNode3D;

// The couplings of a node's subtree with the ancestor on one side of its box.
template <class B>
struct FaceCoupling3D {
    bool nonEmpty = false;
    DissectionNode3D<B>* neighbour = nullptr;
    double* block = nullptr; // the node's face block, set by assembly
    DissectionBox3D rowBox{};
    DissectionBox3D overlapBox{};
    int32_t overlapCount = 0;
    // Index in the neighbour's separator order of every overlap unknown,
    // made by assembly.
    KVS::OwnedBlock<int32_t> neighbourIndex;

    BoxOrder3D OverlapOrder(int face) const noexcept { return BoxOrder3D(overlapBox, FaceAxis(face)); }
    // The index in the neighbour's separator order of overlap unknown r.
    int32_t NeighbourIndex(int face, int32_t r) const noexcept;
    // The position in other's overlap order (other refers to the same
    // ancestor, on the same side) of this coupling's overlap unknown r.
    int32_t TargetColumn(int face, const FaceCoupling3D& other, int32_t r) const noexcept;
};

template <class B>
class DissectionNode3D : NotCopied {
public:
    // A node over [lo, hi) with its whole subtree. neighbours[f] may be null;
    // a negative maxDepth means no limit. KVS::EOverflow for a count beyond
    // 32 bits or a storage beyond 64; KVS::EOutOfMemory. A failure frees
    // what was built.
    static DissectionNode3D* Create(const DissectionShared3D& shared, int32_t depth, CellTriple lo, CellTriple hi,
                                    DissectionNode3D* const neighbours[6], int32_t maxDepth);
    static void Destroy(DissectionNode3D* node) noexcept;
    // Destroy with the nodes' blocks handed to the engine's releaser thread
    // (AlignedReleaseBatch): the tree of a large box holds gigabytes in tens
    // of thousands of blocks, whose giving back would hold the end of a solve
    // up, and the end after a stop alike, for a good part of a second. The
    // nodes themselves and their index blocks go at once.
    static void DestroyHandingBack(DissectionNode3D* node) noexcept;

    const DissectionShared3D& Shared() const noexcept { return *shared_; }
    int32_t Depth() const noexcept { return depth_; }
    DissectionNode3D* Left() const noexcept { return left_; }
    DissectionNode3D* Right() const noexcept { return right_; }
    const DissectionBox3D& Box() const noexcept { return box_; }
    const DissectionBox3D& Separator() const noexcept { return separator_; }
    int32_t Unknowns() const noexcept { return m_; }
    // Doubles of this node's front and face blocks plus both subtrees
    // (KVS::EOverflow while building when they would leave 64 bits).
    uint64_t Storage() const noexcept { return storage_; }
    uint64_t OwnStorage() const noexcept;
    const FaceCoupling3D<B>& Face(int f) const noexcept { return faces_[f]; }
    FaceCoupling3D<B>& Face(int f) noexcept { return faces_[f]; }
    // The axis the node was split along (0 z for a leaf).
    int SplitAxis() const noexcept;
    BoxOrder3D SeparatorOrder() const noexcept { return BoxOrder3D(separator_, SplitAxis()); }
    // Rows of the extended front: m plus the longest face block.
    int32_t ExtendedRows() const noexcept;
    // Doubles of a face block row: m padded to the vector width.
    int32_t RowStride() const noexcept { return int32_t(PadRow<B>(uint64_t(m_))); }

    double* FrontRow(int32_t t) const noexcept { return front_.data + PackedRowStart(B::kPad, t); }
    double* FaceRow(int f, int32_t r) const noexcept { return faces_[f].block + int64_t(r) * RowStride(); }
    double* RhsData() const noexcept { return rhs_.data; }
    bool Assembled() const noexcept { return front_.data != nullptr || m_ == 0; }
    // True for the nodes above the subtree cut of the last factorisation
    // (see DissectionShared3D::subtreeShare); false before one.
    bool AboveCut() const noexcept { return above_; }
    // Told by the schedule's cut (TreeSchedule.h) on every node it reaches.
    void MarkAboveCut(bool above) noexcept { above_ = above; }
    // Appends the subtree's nodes in post-order (on the calling thread's
    // stack: the workers' stacks are small, so they walk such lists).
    void PostOrder(OwnedArray<DissectionNode3D*>& out);

    // The row blocks of the parallel factorisation: boundaries 0 = b0 < ...
    // < bP = ExtendedRows(). A block ends once it holds `budget` entries and
    // at least minRows rows (or the rows run out).
    void SplitRows(int32_t budget, int32_t minRows, KVS::DynArray<int32_t>& out) const;

    // Allocates and fills the front, rhs and face blocks from the system.
    template <class S>
    void Assemble(const S& system);

    // The parallel factorisation of the tree under this node (its root:
    // the node has no neighbours) with the forward substitution: the
    // subtrees below the cut assembled and factorised side by side, each on
    // one worker, leaving their updates of the nodes above the cut to those
    // nodes, which gather them in a fixed order and are factorised one at a
    // time, deepest first, with the pool on their row blocks. running counts
    // the storage of the nodes done, total is the root's. Progress from lo
    // to hi in proportion.
    template <class S>
    void Factor(const S& system, StageProgress& progress, double lo, double hi, uint64_t& running, uint64_t total);
    // Top-down solve of the factorised tree into the system (SetSolution),
    // or into the flat vector x over the system's box: the nodes above the
    // cut in turn, then the subtrees below it side by side; reports
    // `position` while it runs, EAborted when asked to stop.
    template <class S>
    void BackSubstitute(S& system, StageProgress& progress, double position);
    template <class S>
    void BackSubstituteInto(const S& system, double* x, StageProgress& progress, double position);

private:
    DissectionNode3D(const DissectionShared3D& shared, int32_t depth, CellTriple lo, CellTriple hi,
                     DissectionNode3D* const neighbours[6]) noexcept;
    ~DissectionNode3D();
    void Build(int32_t maxDepth);
    // Hands the front, rhs and face blocks of the subtree to the batch and
    // frees its indices; the nodes stay (recursive: on the calling thread's
    // stack, one frame a level).
    void HandStorage(AlignedReleaseBatch& batch) noexcept;

    // The back substitution, handing each solved unknown to store(u, value).
    template <class Store>
    void BackSubstituteWith(Store& store, StageProgress& progress, double position);
    // f(face row, the neighbour's rhs entry of that row) for every face row.
    template <class F>
    void ForEachFaceRow(F&& f) const noexcept;
    void SubtractFaceSolutions() noexcept;
    void SolveUpperInPlace() noexcept;  // rhs <- L^-T rhs
    // Appends the nodes under `from` that border this node, in post-order.
    void CollectSources(DissectionNode3D& from, OwnedArray<DissectionNode3D*>& out);
    // The factorisation of this node on the calling thread (scratch:
    // kWideScratch doubles, see DirectFactor3D.cpp).
    void FactorHere(double* scratch);
    // The updates of this node's unknowns [u0, u1) from the factorised node
    // under it whose factorisation plan is given (scratch: kWideScratch
    // doubles; both see DirectFactor3D.cpp).
    template <class Plan>
    void GatherFrom(const Plan& plan, int32_t u0, int32_t u1, double* scratch);
    template <class Store>
    void SolveNodeWith(Store& store);

    const DissectionShared3D* shared_;
    int32_t depth_;
    bool above_ = false;
    DissectionNode3D* left_ = nullptr;
    DissectionNode3D* right_ = nullptr;
    DissectionBox3D box_;
    DissectionBox3D separator_;
    int32_t m_ = 0;
    uint64_t storage_ = 0;
    FaceCoupling3D<B> faces_[6];
    AlignedRow front_;
    AlignedRow blocks_[6];
    AlignedRow rhs_;
};
