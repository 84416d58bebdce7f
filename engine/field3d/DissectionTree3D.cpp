/*
 * Lays out the elimination tree from box geometry alone, without reading a matrix value. Build
 * cuts a node's box, creates both halves with this node as their neighbour at the cut, then counts
 * unknowns, face couplings and storage, so totals grow from the leaves up. The index orders
 * translate between an overlap's positions and those in the ancestor's separator. Teardown hands
 * over the numeric blocks before it frees the nodes.
 */
#include "engine/field3d/DissectionTree3D.h"

#include <algorithm>
#include <new>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"

namespace {

int32_t CheckedCount(const DissectionBox3D& b)
{
    int32_t plane = 0, n = 0;
    // The helpers return true on overflow: a cube of 1290 a side still fits, one of 1291 throws.
    if (KVS::MulInt32Checked(&plane, b.Extent(1), b.Extent(2)) || KVS::MulInt32Checked(&n, b.Extent(0), plane))
        throw KVS::EOverflow();
    return n;
}

} // namespace

bool SplitBox3D(const DissectionBox3D& box, int32_t g, DissectionBox3D& separator, int& axis) noexcept
{
    separator = box;
    const int32_t dz = box.Extent(0), dy = box.Extent(1), dx = box.Extent(2);
    axis = (dx > dy && dx > dz) ? 2 : (dy > dz ? 1 : 0);
    const int32_t d = box.Extent(axis);
    if (int64_t(d) < 3 * int64_t(g))
        return false;
    // A span of 3g or more leaves at least g layers on each side. With g = 2 and an axis [10, 17),
    // split is 10 + 5 / 2 = 12: the separator is [12, 14) and the halves keep 2 and 3 layers.
    const int32_t split = AxisOf(box.lo, axis) + (d - g) / 2;
    SetAxis(separator.lo, axis, split);
    SetAxis(separator.hi, axis, split + g);
    return true;
}

DissectionBox3D FaceOverlap3D(const DissectionBox3D& box, const DissectionBox3D& theirs, int face, int32_t g) noexcept
{
    const int own = FaceAxis(face);
    DissectionBox3D overlap{};
    for (int c = 0; c < 3; ++c) {
        int64_t l = AxisOf(theirs.lo, c), h = AxisOf(theirs.hi, c);
        // Across the face the separator keeps its full thickness; along the other axes it is
        // clipped to the box widened by g. With g = 2, a side [10, 20) against [0, 15) gives [8,
        // 15). Working in 64 bits keeps the widening from overflowing.
        if (c != own) {
            l = std::max<int64_t>(int64_t(AxisOf(box.lo, c)) - g, l);
            h = std::min<int64_t>(int64_t(AxisOf(box.hi, c)) + g, h);
        }
        SetAxis(overlap.lo, c, int32_t(l));
        SetAxis(overlap.hi, c, int32_t(h));
    }
    return overlap;
}

BoxOrder3D::BoxOrder3D(const DissectionBox3D& box, int slow) noexcept : lo(box.lo)
{
    for (int i = 0; i < 3; ++i) {
        axes[i] = (slow + i) % 3;
        extents[i] = box.Extent(axes[i]);
    }
}

int32_t BoxOrder3D::Index(CellTriple a) const noexcept
{
    const int32_t i = AxisOf(a, axes[0]) - AxisOf(lo, axes[0]);
    const int32_t j = AxisOf(a, axes[1]) - AxisOf(lo, axes[1]);
    const int32_t k = AxisOf(a, axes[2]) - AxisOf(lo, axes[2]);
    return (i * extents[1] + j) * extents[2] + k;
}

// Inverse of Index for an index inside a non-empty box; an empty extent would divide by zero. With
// extents 2, 3, 4, offsets (1, 2, 3) have index (1 * 3 + 2) * 4 + 3 = 23, and 23 gives back k = 3
// and rest = 5, which splits into 1 and 2.
CellTriple BoxOrder3D::At(int32_t index) const noexcept
{
    CellTriple a = lo;
    const int32_t k = index % extents[2];
    const int32_t rest = index / extents[2];
    SetAxis(a, axes[2], AxisOf(lo, axes[2]) + k);
    SetAxis(a, axes[1], AxisOf(lo, axes[1]) + rest % extents[1]);
    SetAxis(a, axes[0], AxisOf(lo, axes[0]) + rest / extents[1]);
    return a;
}

template <class B>
int32_t FaceCoupling3D<B>::NeighbourIndex(int face, int32_t r) const noexcept
{
    return neighbour->SeparatorOrder().Index(OverlapOrder(face).At(r));
}

template <class B>
int32_t FaceCoupling3D<B>::TargetColumn(int face, const FaceCoupling3D& other, int32_t r) const noexcept
{
    // Index checks no bounds, so the unknown must lie in other's overlap box too.
    return other.OverlapOrder(face).Index(OverlapOrder(face).At(r));
}

template <class B>
DissectionNode3D<B>::DissectionNode3D(const DissectionShared3D& shared, int32_t depth, CellTriple lo, CellTriple hi,
                                      DissectionNode3D* const neighbours[6]) noexcept
    : shared_(&shared), depth_(depth), box_{lo, hi}, separator_{lo, hi}
{
    for (int f = 0; f < 6; ++f)
        faces_[f].neighbour = neighbours[f];
}

template <class B>
DissectionNode3D<B>::~DissectionNode3D()
{
    Destroy(right_);
    Destroy(left_);
}

template <class B>
void DissectionNode3D<B>::Destroy(DissectionNode3D* node) noexcept
{
    if (!node)
        return;
    node->~DissectionNode3D();
    KVS::MemFree(node);
}

template <class B>
void DissectionNode3D<B>::HandStorage(AlignedReleaseBatch& batch) noexcept
{
    front_.HandTo(batch);
    rhs_.HandTo(batch);
    for (int f = 0; f < 6; ++f) {
        blocks_[f].HandTo(batch);
        faces_[f].block = nullptr;
        KVS::OwnedBlock<int32_t>().Swap(faces_[f].neighbourIndex);
    }
    for (DissectionNode3D* child : {left_, right_})
        if (child)
            child->HandStorage(batch);
}

template <class B>
void DissectionNode3D<B>::DestroyHandingBack(DissectionNode3D* node) noexcept
{
    if (!node)
        return;
    AlignedReleaseBatch batch;
    node->HandStorage(batch);
    batch.Hand();
    Destroy(node);
}

template <class B>
DissectionNode3D<B>* DissectionNode3D<B>::Create(const DissectionShared3D& shared, int32_t depth, CellTriple lo,
                                                 CellTriple hi, DissectionNode3D* const neighbours[6],
                                                 int32_t maxDepth)
{
    void* memory = KVS::MemAlloc(sizeof(DissectionNode3D));
    DissectionNode3D* node = ::new (memory) DissectionNode3D(shared, depth, lo, hi, neighbours);
    // The node is fully constructed before Build runs, so after a throw Destroy can free it with
    // whichever children are already attached.
    try {
        node->Build(maxDepth);
    } catch (...) {
        Destroy(node);
        throw;
    }
    return node;
}

template <class B>
void DissectionNode3D<B>::Build(int32_t maxDepth)
{
    const int32_t g = shared_->order - 1;
    int axis = 0;
    DissectionBox3D separator{};
    if ((maxDepth < 0 || depth_ < maxDepth) && SplitBox3D(box_, g, separator, axis)) {
        // Must be set before the children are made: their Build reads this separator through the
        // neighbour pointer to size their overlaps.
        separator_ = separator;
        const int32_t split = AxisOf(separator.lo, axis);
        const int lowFace = 2 * (2 - axis); // 0, 2 or 4 for x, y, z
        DissectionNode3D* neighbours[6];
        for (int f = 0; f < 6; ++f)
            neighbours[f] = faces_[f].neighbour;
        CellTriple leftHi = box_.hi;
        SetAxis(leftHi, axis, split);
        neighbours[lowFace + 1] = this;
        left_ = Create(*shared_, depth_ + 1, box_.lo, leftHi, neighbours, maxDepth);
        CellTriple rightLo = box_.lo;
        SetAxis(rightLo, axis, split + g);
        // The high side goes back to the outer neighbour before the right half gets this node on
        // its low side. For a cut along z these are faces 5 and 4.
        neighbours[lowFace + 1] = faces_[lowFace + 1].neighbour;
        neighbours[lowFace] = this;
        right_ = Create(*shared_, depth_ + 1, rightLo, box_.hi, neighbours, maxDepth);
    }
    m_ = CheckedCount(separator_);
    storage_ = PackedFrontSize<B>(uint64_t(m_));
    const uint64_t stride = PadRow<B>(uint64_t(m_));
    for (int f = 0; f < 6; ++f) {
        FaceCoupling3D<B>& face = faces_[f];
        const DissectionNode3D* n = face.neighbour;
        if (!n)
            continue;
        face.rowBox = separator_;
        // The overlap is taken from the whole box, not the separator, because eliminating the
        // children carries their couplings with the ancestor into this node's rows.
        face.overlapBox = FaceOverlap3D(box_, n->separator_, f, g);
        face.overlapCount = CheckedCount(face.overlapBox);
        // The extended front's rows must stay countable in 32 bits too.
        int32_t rows = 0;
        uint64_t block = 0;
        if (KVS::AddInt32Checked(&rows, m_, face.overlapCount) ||
            KVS::MulUInt64Checked(&block, uint64_t(face.overlapCount), stride) ||
            KVS::AddUInt64Carry(&storage_, storage_, block))
            throw KVS::EOverflow();
    }
    for (const DissectionNode3D* child : {left_, right_})
        if (child && KVS::AddUInt64Carry(&storage_, storage_, child->storage_))
            throw KVS::EOverflow();
}

template <class B>
uint64_t DissectionNode3D<B>::OwnStorage() const noexcept
{
    return storage_ - (left_ ? left_->storage_ : 0) - (right_ ? right_->storage_ : 0);
}

template <class B>
int DissectionNode3D<B>::SplitAxis() const noexcept
{
    // A separator is thinner than its box only along the cut axis; a z cut and a leaf both fall
    // through to 0.
    if (separator_.Extent(2) < box_.Extent(2))
        return 2;
    if (separator_.Extent(1) < box_.Extent(1))
        return 1;
    return 0;
}

template <class B>
int32_t DissectionNode3D<B>::ExtendedRows() const noexcept
{
    // Every face block starts below the same m rows, so the longest counts, not the sum: m = 100
    // with overlaps 30 and 50 gives 150.
    int32_t n = m_;
    for (const FaceCoupling3D<B>& face : faces_)
        if (face.neighbour)
            n = std::max(n, m_ + face.overlapCount);
    return n;
}

template <class B>
void DissectionNode3D<B>::SplitRows(int32_t budget, int32_t minRows, KVS::DynArray<int32_t>& out) const
{
    const int32_t total = ExtendedRows();
    KVS::Append(out, 0);
    int32_t t = 0;
    int32_t group = B::kPad;
    while (t < total) {
        uint64_t cost = 0;
        const int32_t first = t;
        // A block grows until both the budget and minRows are met; one of them must be positive,
        // or no row would be taken and the outer loop would not advance.
        const auto wants = [&] { return cost < uint64_t(budget) || t - first < minRows; };
        while (t < m_ && wants()) {
            // A group may not run past the front's last row, so it halves until it fits. With kPad
            // 4 and m = 7 the groups are 4, 2 and 1, costing 10 + 11 + 7 = 28 entries, the full
            // triangle of 7 rows.
            if (t + group - 1 >= m_) {
                group /= 2;
                continue;
            }
            cost += uint64_t(group) * uint64_t(group + 1) / 2 + uint64_t(group) * uint64_t(t);
            t += group;
        }
        while (t < total && wants()) {
            // Below the front, row t exists in each face block long enough to reach it, at m
            // entries apiece.
            for (const FaceCoupling3D<B>& face : faces_)
                if (face.neighbour && t < m_ + face.overlapCount)
                    cost += uint64_t(m_);
            ++t;
        }
        KVS::Append(out, t);
    }
}

template class DissectionNode3D<Sse2Build>;
template class DissectionNode3D<AvxBuild>;
template struct FaceCoupling3D<Sse2Build>;
template struct FaceCoupling3D<AvxBuild>;
