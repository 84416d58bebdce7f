// The parts of the sparse tree solver that read the system through its kind
// (SolverKinds.h): the members of SparseTreeSolverOf, the building of the
// tree's nodes, the front assembly and the insertion of added rows. Only the
// file that instantiates a kind includes it: TreeSolver.cpp and its
// neighbours the flat kind, RiftTreeSolver.cpp of the rift engine the rifted
// one, PackageTreeSolver.cpp of the package engine the package one; so the
// solver is one implementation over every kind while the shared core
// includes no engine built on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "base/ThreadPool.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/SolverJob.h"
#include "engine/solver/SolverTree.h"
#include "engine/solver/TreeSolver.h"

// ---------------------------------------------------------------------------
// The tree's nodes

// The rows of the system's own groups: held when a child holds them or they
// touch the separator, stored when held and the node has unknowns.
template <class B, class Kind>
void AllocateConstraintRows(TreeNode& node, const typename Kind::System& system)
{
    node.constraintRows.Reserve(node.owner->baseRows);
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k) {
            const int32_t i = node.constraintRows.AppendEmpty();
            const bool held = (node.left && node.left->Holds(i)) || (node.right && node.right->Holds(i)) ||
                              Kind::Touches(Kind::RowAt(system, g, k), node.sepLow, node.sepHigh);
            DoubleRow& entry = node.constraintRows.items[i];
            entry.held = held ? 1 : 0;
            if (held && node.unknowns > 0)
                entry.Reset(node.unknowns, B::kAlign);
        }
    }
}

// The unknowns of a point of the system: KVS::ERange below 0.
template <class Kind>
int32_t SystemSheets(const typename Kind::System& system, int32_t x, int32_t y)
{
    const int32_t n = Kind::Sheets(system, CellPair{x, y});
    if (n < 0)
        throw KVS::ERange();
    return n;
}

// The separator's and the overlaps' unknowns and, in kinds with sheets, the
// separator's index list.
template <class B, class Kind>
void MeasureKindNode(TreeNode& t, const typename Kind::System& system, int32_t order)
{
    if constexpr (!Kind::kSheets) {
        MeasureNode<B>(t, order);
    } else {
        MeasureNodeBy<B>(t, order, [&](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
            int64_t n = 0;
            for (int32_t x = xa; x < xb; ++x)
                for (int32_t y = ya; y < yb; ++y)
                    n += SystemSheets<Kind>(system, x, y);
            if (n > INT32_MAX)
                throw KVS::EOverflow();
            return int32_t(n);
        });
        FreeDynArray(t.sepIndex);
        int32_t sum = 0;
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            KVS::Append(t.sepIndex, sum);
            sum += SystemSheets<Kind>(system, x, y);
        });
        KVS::Append(t.sepIndex, sum);
    }
}

template <class B, class Kind>
void ConstructNode(TreeNode& t, const typename Kind::System& system, int32_t depthLimit)
{
    SolverState& solver = *t.owner;
    const bool maySplit = depthLimit < 0 || t.depth < depthLimit;
    SplitWindow(t, solver.order, maySplit,
                [&](CellPair low, CellPair high, TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX,
                    TreeNode* upperX) {
                    return NewTreeNode<B, Kind>(solver, system, t.depth + 1, low, high, lowerY, upperY, lowerX,
                                                upperX, depthLimit);
                });
    MeasureKindNode<B, Kind>(t, system, solver.order);
    AllocateConstraintRows<B, Kind>(t, system);
    t.weight = CheckedSum(t.weight, CheckedMul(PadRow<B>(uint64_t(t.unknowns)), uint64_t(solver.baseRows)));
    AddChildWeights(t);
}

template <class B, class Kind>
TreeNodePtr NewTreeNode(SolverState& solver, const typename Kind::System& system, int32_t depth, CellPair low,
                        CellPair high, TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX,
                        int32_t depthLimit)
{
    return NewTreeNodeOf<TreeNode>(depth, low, high, lowerY, upperY, lowerX, upperX, [&](TreeNode& node) {
        node.owner = &solver;
        ConstructNode<B, Kind>(node, system, depthLimit);
    });
}

// About the multiply-adds of the subtree's factorisation, in the units the
// factor modifications count their work in.
inline uint64_t FactorisationWork(const TreeNode& t) noexcept
{
    const uint64_t h = uint64_t(t.unknowns);
    uint64_t outer = uint64_t(t.constraintRows.count) + uint64_t(t.local.Count());
    for (const LinkRecord& link : t.links)
        outer += uint64_t(link.unknowns);
    uint64_t w = h * h * h / 3 + h * h * outer;
    if (t.left)
        w += FactorisationWork(*t.left);
    if (t.right)
        w += FactorisationWork(*t.right);
    return w;
}

// ---------------------------------------------------------------------------
// Front assembly

// The node's pushes (towards one neighbour, or into the constraint rows'
// values), zeroed when first asked for.
inline double* FixedPushes(AlignedRow& pushes, int32_t count)
{
    if (!pushes.data)
        pushes.Resize(uint64_t(count), alignof(double));
    return pushes.data;
}

template <class Kind>
void FillFreeMask(TreeNode& t, const typename Kind::System& system)
{
    t.freeMask.Resize(t.unknowns);
    uint8_t* const mask = t.freeMask.bytes;
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const int32_t k = t.Index(x, y);
        const int32_t a0 = FirstUnknown<Kind>(t, k);
        for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i)
            mask[a0 + i] = Kind::IsFixed(system, CellPair{x, y}, i) ? 0 : 1;
    });
}

// The added rows' coefficients on the separator: those of the rows held
// through the tree again (a refactorisation; the first time they are
// written as the rows come), and the local rows' own. What falls on fixed
// unknowns went into the rows' values when they came.
template <class B>
void AssembleAddedRows(TreeNode& t)
{
    SolverState& solver = *t.owner;
    if (solver.reassembling) {
        const int32_t* const serials = solver.throughSerials.items;
        const int32_t count = solver.throughSerials.count;
        for (int32_t c = 0; c < t.through.count; ++c) {
            const ThroughCoefficient& tc = t.through.items[c];
            const int32_t* const at = std::lower_bound(serials, serials + count, tc.serial);
            if (at == serials + count || *at != tc.serial)
                continue;
            const int32_t i = solver.baseRows + int32_t(at - serials);
            if (t.Stores(i))
                t.constraintRows.items[i].data[tc.unknown] += tc.value;
        }
    }
    LocalRowSet& local = t.local;
    local.rows.Clear();
    for (int32_t r = 0; r < local.Count(); ++r) {
        const int32_t k = local.rows.AppendEmpty();
        DoubleRow& row = local.rows.items[k];
        row.Reset(t.unknowns, B::kAlign);
        row.held = 1;
        for (int32_t c = local.starts.items[r]; c < local.starts.items[r + 1]; ++c)
            row.data[local.unknowns.items[c]] += local.coefficients.items[c];
    }
}

// The kind's band read in place (Kind::TermsInPlace) where it has one.
template <class Kind>
const BandMatrix2D* TermsInPlaceOf(const typename Kind::System& system)
{
    if constexpr (requires { Kind::TermsInPlace(system); })
        return Kind::TermsInPlace(system);
    else
        return nullptr;
}

template <class B, class Kind>
void AssembleNode(TreeNode& t, const typename Kind::System& system)
{
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    const int32_t r = solver.order - 1;

    ResetNodeCore<B>(t, 1);
    for (AlignedRow& pushes : t.fixedPushes)
        pushes.Free();
    t.blockRhsPushes.Free();
    FillFreeMask<Kind>(t, system);
    uint8_t* const mask = t.freeMask.bytes;
    double* const rhs = d > 0 ? t.rhs.rows[0] : nullptr;
    double* const front = t.front.data;
    const bool again = solver.reassembling;
    if (!again)
        t.assembledRhs.Resize(uint64_t(d), alignof(double));
    double* const assembled = t.assembledRhs.data;
    const BandMatrix2D* const band = TermsInPlaceOf<Kind>(system);
    const auto matrix = [&](CellPair u, int32_t i, CellPair v, int32_t j) {
        return band ? band->Entry(u, v) : Kind::Matrix(system, u, i, v, j);
    };

    // A node of one unknown per point, every one free, takes its triangle
    // from the band in the band's storage order below (each term once, an
    // assignment: the same entries as the walk by points).
    bool walkBand = false;
    if constexpr (!Kind::kSheets)
        walkBand = band && d > 0 && std::find(mask, mask + d, uint8_t(0)) == mask + d;

    // Separator: right-hand side and the lower triangle. Unknowns of the
    // earlier points and sheets have their right-hand side already.
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const CellPair u{x, y};
        const int32_t k = t.Index(x, y);
        const int32_t a0 = FirstUnknown<Kind>(t, k);
        const PointReach w = SeparatorReach(t, x, y, r);
        for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i) {
            const int32_t a = a0 + i;
            const bool uFree = mask[a] != 0;
            if (again) {
                rhs[a] = assembled[a];
            } else {
                rhs[a] = Kind::Rhs(system, u, i);
                assembled[a] = rhs[a];
            }
            if (walkBand)
                continue;
            double* const row = front + PackedRowStart(B::kPad, a);
            for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                    const int32_t l = t.Index(x2, y2);
                    const int32_t b0 = FirstUnknown<Kind>(t, l);
                    for (int32_t j = 0, n = PointUnknowns<Kind>(t, l); j < n && b0 + j <= a; ++j) {
                        const int32_t b = b0 + j;
                        const bool vFree = mask[b] != 0;
                        if (!uFree && !vFree)
                            continue;
                        const double m = matrix(u, i, CellPair{x2, y2}, j);
                        if (uFree && vFree)
                            row[b] = m;
                        else if (vFree)
                            rhs[b] -= m * rhs[a];
                        else
                            rhs[a] -= m * rhs[b];
                    }
                }
            }
        }
    });

    // The band in its storage order, place after place and each table's
    // cells row after row: the term stored at c pairs c with c + the place's
    // offset, which comes earlier in the window. visit(c, c + offset, term)
    // for the c of [cLo, cHi) whose partner lies in [oLo, oHi).
    const auto walkTerms = [&](CellPair cLo, CellPair cHi, CellPair oLo, CellPair oHi, auto&& visit) {
        const int32_t k = band->order, w = 2 * k - 1;
        const CellPair lo = band->windowLow;
        for (int32_t place = 0; place < BandMatrix2D::AllocatedPlaces(k); ++place) {
            const int32_t di = place / w - (k - 1), dj = place % w - (k - 1);
            const int32_t x0 = std::max(cLo.row, oLo.row - di), x1 = std::min(cHi.row, oHi.row - di);
            const int32_t y0 = std::max(cLo.col, oLo.col - dj), y1 = std::min(cHi.col, oHi.col - dj);
            for (int32_t x = x0; x < x1; ++x) {
                const double* const cells = band->offsetGrids[place].rows[x - lo.row] - lo.col;
                for (int32_t y = y0; y < y1; ++y)
                    visit(CellPair{x, y}, CellPair{x + di, y + dj}, cells[y]);
            }
        }
    };
    // Both on the separator: the entry of the later of the two in the
    // node's numbering.
    if (walkBand)
        walkTerms(t.sepLow, t.sepHigh, t.sepLow, t.sepHigh, [&](CellPair c, CellPair o, double m) {
            const int32_t a = t.Index(c.row, c.col), b = t.Index(o.row, o.col);
            front[PackedRowStart(B::kPad, std::max(a, b)) + std::min(a, b)] = m;
        });

    // Links: coupling blocks towards the neighbours.
    for (int32_t side = 0; side < 4; ++side) {
        LinkRecord& link = t.links[side];
        TreeNode* const n = link.neighbour;
        if (!n)
            continue;
        PlaceLinkBy<B>(t, side, [](const TreeNode& m, int32_t k) {
            if constexpr (Kind::kSheets)
                return m.sepIndex.items[std::min(k, m.sepIndex.count - 1)];
            else
                return k;
        });
        if (link.unknowns == 0 || d == 0)
            continue;
        const uint8_t* const nMask = n->freeMask.bytes;
        if (walkBand && std::find(nMask + link.start, nMask + link.start + link.unknowns, uint8_t(0)) ==
                            nMask + link.start + link.unknowns) {
            // Every unknown of both free: the pairs of a separator point and
            // a point of the neighbour's overlap within reach (LinkReach),
            // each stored at the later of the two.
            const bool yLink = side == kLowerY || side == kUpperY;
            const CellPair vLo = yLink ? CellPair{link.lo, n->sepLow.col} : CellPair{n->sepLow.row, link.lo};
            const CellPair vHi = yLink ? CellPair{link.hi, n->sepHigh.col} : CellPair{n->sepHigh.row, link.hi};
            const auto set = [&](CellPair u, CellPair v, double m) {
                const int32_t a = t.Index(u.row, u.col), q = n->Index(v.row, v.col) - link.start;
                link.block[uint64_t(q) * e + uint64_t(a)] = m;
            };
            walkTerms(t.sepLow, t.sepHigh, vLo, vHi, set);
            walkTerms(vLo, vHi, t.sepLow, t.sepHigh, [&](CellPair c, CellPair o, double m) { set(o, c, m); });
            continue;
        }
        AlignedRow& pushes = t.fixedPushes[side];
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            const PointReach w = LinkReach(t, side, x, y, r);
            if (w.xa > w.xb || w.ya > w.yb)
                return;
            const CellPair u{x, y};
            const int32_t k = t.Index(x, y);
            const int32_t a0 = FirstUnknown<Kind>(t, k);
            for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i) {
                const int32_t a = a0 + i;
                const bool uFree = mask[a] != 0;
                for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                    for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                        const int32_t l = n->Index(x2, y2);
                        const int32_t s0 = FirstUnknown<Kind>(*n, l);
                        for (int32_t j = 0; j < PointUnknowns<Kind>(*n, l); ++j) {
                            const int32_t s = s0 + j;
                            const int32_t q = s - link.start;
                            const bool vFree = nMask[s] != 0;
                            if (!uFree && !vFree)
                                continue;
                            const CellPair v{x2, y2};
                            const double m = matrix(u, i, v, j);
                            if (uFree && vFree)
                                link.block[uint64_t(q) * e + uint64_t(a)] = m;
                            else if (vFree)
                                FixedPushes(pushes, link.unknowns)[q] -= m * rhs[a];
                            else
                                rhs[a] -= m * (again ? n->assembledRhs.data[s] : Kind::Rhs(system, v, j));
                        }
                    }
                }
            }
        });
    }

    // The system's own constraint rows on this separator.
    if (d == 0)
        return;
    if (again)
        for (int32_t i = 0; i < t.constraintRows.count; ++i)
            if (t.Stores(i))
                std::memset(t.constraintRows.items[i].data, 0, size_t(t.constraintRows.items[i].length) * sizeof(double));
    OwnedArray<typename Kind::Entry> list;
    int32_t i = 0;
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k, ++i) {
            if (!t.Stores(i))
                continue;
            list.count = 0;
            Kind::Collect(Kind::RowAt(system, g, k), list, t.sepLow, t.sepHigh);
            double* const row = t.constraintRows.items[i].data;
            for (int32_t j = 0; j < list.count; ++j) {
                const typename Kind::Entry& entry = list.items[j];
                const int32_t a = EntryUnknown<Kind>(t, entry);
                if (mask[a])
                    row[a] += Kind::EntryValue(entry);
                else
                    FixedPushes(t.blockRhsPushes, t.constraintRows.count)[i] -= rhs[a] * Kind::EntryValue(entry);
            }
        }
    }
    AssembleAddedRows<B>(t);
    t.rhsAfterAssembly.Resize(uint64_t(d), alignof(double));
    std::memcpy(t.rhsAfterAssembly.data, rhs, size_t(d) * sizeof(double));
}

// ---------------------------------------------------------------------------
// Rows in the tree

template <class B, class Kind>
bool InsertConstraintRow(TreeNode& t, const typename Kind::Row& row, KVS::DynArray<typename Kind::Entry>& scratch)
{
    SolverState& solver = *t.owner;
    const int32_t n = t.constraintRows.AppendEmpty();
    const bool leftHolds = t.left && InsertConstraintRow<B, Kind>(*t.left, row, scratch);
    const bool rightHolds = t.right && InsertConstraintRow<B, Kind>(*t.right, row, scratch);
    const bool touches = Kind::Touches(row, t.sepLow, t.sepHigh);
    DoubleRow& entry = t.constraintRows.items[n];
    if ((leftHolds || rightHolds || touches) && t.unknowns > 0)
        entry.Reset(t.unknowns, B::kAlign);
    bool nonZero = false;
    if (touches && t.unknowns > 0) {
        scratch.count = 0;
        Kind::Collect(row, scratch, t.sepLow, t.sepHigh);
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const rhs = t.rhs.rows[0];
        double& value = solver.valueStack.items[solver.valueStack.count - 1];
        for (int32_t j = 0; j < scratch.count; ++j) {
            const typename Kind::Entry& kv = scratch.items[j];
            const int32_t a = EntryUnknown<Kind>(t, kv);
            if (mask[a]) {
                entry.data[a] += Kind::EntryValue(kv);
                KVS::Append(t.through, ThroughCoefficient{solver.nextSerial, a, Kind::EntryValue(kv)});
            } else {
                value -= rhs[a] * Kind::EntryValue(kv);
            }
        }
        for (int32_t j = 0; j < scratch.count && !nonZero; ++j)
            nonZero = FieldConstraintRow::IsNonZero(entry.data[EntryUnknown<Kind>(t, scratch.items[j])]);
    }
    // A row whose coefficients here all fall on fixed unknowns carries
    // nothing but its value change: its elimination would be all zero and
    // leave a zero block pivot, so it is kept only where a child holds it.
    const bool held = leftHolds || rightHolds || nonZero;
    if (!held)
        entry.Free();
    entry.held = held ? 1 : 0;
    return held;
}

template <class B, class Kind>
class KindAssembly final : public NodeAssembly {
public:
    explicit KindAssembly(const typename Kind::System& system) noexcept : system_(system) {}
    void Assemble(TreeNode& node) const override { AssembleNode<B, Kind>(node, system_); }

private:
    const typename Kind::System& system_;
};

// ---------------------------------------------------------------------------
// Solve

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::Solve(System& system, StageProgress& progress, double lo, double hi)
{
    state_.order = Kind::Order(system);
    const double mid = ProgressPoint(lo, hi, kSolveFactorShare);
    BuildSolverTree(system, progress, lo, mid);
    StopPoll poll(&progress, mid);
    FactorConstraintBlock<B>(state_, poll);
    BackSubstitute(system, progress, mid, hi);
    WriteGroupValues(system);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::BuildSolverTree(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    s.firstChanged = s.factoredRows = 0;
    s.baseRows = 0;
    FreeDynArray(s.valueStack);

    const int32_t groups = system.ConstraintGroupCount();
    const int32_t rows =
        CountConstraintRows(groups, [&](int32_t g) { return system.ConstraintRowCount(g); });
    s.baseRows = rows;
    s.added.Reset();
    s.throughSerials.Reset();
    s.nextSerial = 0;
    s.localRows = 0;
    s.factorModified = false;
    s.needsRefactor = false;
    s.reassembling = false;
    s.modificationWork = 0;
    s.localChanges.Reset();
    s.baseValues.Reset();
    s.inertEntries.Reset();
    s.inertStarts.Reset();
    s.inertValues.Reset();
    s.inertFinal.Reset();
    s.takenBack.Reset();
    s.takenBackRounds.Reset();
    s.inertRounds.Reset();
    s.dependentSerial = s.dependentBlockRow = -1;
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t r = 0; r < system.ConstraintRowCount(g); ++r)
            KVS::Append(s.baseValues, system.ConstraintRowValue(g, r));

    s.root = NewTreeNode<B, Kind>(s, system, 1, Kind::Low(system), Kind::High(system), nullptr, nullptr, nullptr,
                                  nullptr, -1);
    ResetConstraintBlock(system);
    uint64_t work = 0;
    CountSolverWork(s.counters, SolverCounters{.factorisations = 1});
    FactorTree(*s.root, system, progress, lo, hi, work);
    s.refactorWork = FactorisationWork(*s.root);
    CountFactorBytes(s);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::ResetConstraintBlock(const System& system)
{
    SolverState& s = state_;
    TreeNode* const root = s.root.get();
    const int32_t rows = s.baseRows + s.valueStack.count;
    const int32_t groups = system.ConstraintGroupCount();
    if (s.blockRows.capacity == rows) {
        s.blockRows.Clear();
    } else {
        s.blockRows.Free();
        s.blockRows.Reserve(rows);
    }
    s.signs.ResetCapacity(rows, B::kAlign);
    s.blockRhs.ResetCapacity(rows, B::kAlign);
    s.solution.ResetCapacity(rows, B::kAlign);

    for (int32_t g = 0; g < groups; ++g) {
        const int32_t base = s.blockRows.count;
        const int32_t count = system.ConstraintRowCount(g);
        for (int32_t r = 0; r < count; ++r) {
            const int32_t i = s.blockRows.AppendEmpty();
            s.signs.Append(0.0, B::kAlign);
            s.blockRhs.Append(s.baseValues.items[i], B::kAlign);
            s.solution.Append(0.0, B::kAlign);
            if (root->Holds(i))
                s.blockRows.items[i].Reset(i + 1, B::kAlign);
        }
        for (int32_t k = 0; k < Kind::CouplingEntryCount(system, g); ++k) {
            const MatrixEntry entry = Kind::CouplingEntry(system, g, k);
            if (!FieldConstraintRow::IsNonZero(entry.value))
                continue;
            if (entry.first < 0 || entry.first >= count || entry.second < 0 || entry.second >= count)
                throw KVS::ERange();
            const int32_t i = base + entry.first;
            DoubleRow& row = s.blockRows.items[i];
            if (row.length == 0)
                row.Reset(i + 1, B::kAlign);
            if (entry.first >= entry.second)
                row.data[base + entry.second] += entry.value;
        }
    }
    for (int32_t j = 0; j < s.valueStack.count; ++j) {
        const int32_t i = s.blockRows.AppendEmpty();
        s.signs.Append(0.0, B::kAlign);
        s.blockRhs.Append(s.valueStack.items[j], B::kAlign);
        s.solution.Append(0.0, B::kAlign);
        s.blockRows.items[i].Reset(i + 1, B::kAlign);
    }
}

// The layer of a point's sheet: the kind's own answer, the slot in a
// fixed stride of layers, or 0 in the kinds of one layer.
template <class Kind>
int32_t LayerOfSheet(const typename Kind::System& system, CellPair p, int32_t sheet)
{
    if constexpr (requires { Kind::SheetLayer(system, p, sheet); })
        return Kind::SheetLayer(system, p, sheet);
    else if constexpr (requires { Kind::kLayerStride; })
        return sheet % Kind::kLayerStride;
    else
        return 0;
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::FactorTree(TreeNode& root, System& system, StageProgress& progress, double lo,
                                             double hi, uint64_t& work)
{
    state_.pivotClaimed = 0;
    try {
        FactorTreeNodes(root, system, progress, lo, hi, work);
    } catch (const GTSR::Exeptions::ECalcImpossible& e) {
        // A worker's failure comes back from the pool as its code and note;
        // the unknown it stopped at was recorded on the way.
        if (!state_.pivotClaimed)
            throw;
        const CellPair p = state_.pivotPoint;
        GTSR::Exeptions::ECalcImpossible located = e;
        located.place = GTSR::Exeptions::PivotPlace{p.row, p.col, LayerOfSheet<Kind>(system, p, state_.pivotSheet)};
        if (!located.reason)
            located.reason = GTSR::Exeptions::kNoPositivePivot;
        throw located;
    }
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::FactorTreeNodes(TreeNode& root, System& system, StageProgress& progress, double lo,
                                                  double hi, uint64_t& work)
{
    // Subtrees of at most a share of the tree's weight are assembled and
    // factorised side by side; the nodes above them follow a depth at a
    // time, deepest first. The subtrees read the masks of the nodes above.
    if (state_.OnCaller()) {
        FactorTreeOnCaller<B>(root, KindAssembly<B, Kind>(system), state_.chunkSize, progress, lo, hi);
        StopPoll poll(&progress, hi);
        AddToConstraintBlock<B>(root, poll);
        return;
    }
    ThreadPool& pool = *state_.pool;
    const TreeCut2D cut = CutForPool(root, pool);
    for (int32_t k = 0; k < cut.above.count; ++k)
        FillFreeMask<Kind>(*cut.above.items[k], system);
    const KindAssembly<B, Kind> assembly(system);
    FactorSubtrees<B>(cut, assembly, root, pool, state_.chunkSize, progress, lo, hi, work);
    // The nodes above read only the terms stored at their own separators
    // (their neighbours are their ancestors, above the cut as well), and
    // their fronts are the largest: a kind that can let the rest of its
    // terms go does so before they are made.
    if constexpr (requires(System& s) { Kind::KeepTermsOnlyAt(s, static_cast<const CellPair*>(nullptr), 0); }) {
        OwnedArray<CellPair> points;
        for (int32_t k = 0; k < cut.above.count; ++k)
            ForEachSeparatorPoint(*cut.above.items[k], [&](int32_t x, int32_t y) { KVS::Append(points, CellPair{x, y}); });
        Kind::KeepTermsOnlyAt(system, points.items, points.count);
    }
    FactorNodesAbove<B>(cut, assembly, root, pool, state_.chunkSize, progress, lo, hi, work);
    StopPoll poll(&progress, hi);
    AddToConstraintBlock<B>(root, poll);
}

// ---------------------------------------------------------------------------
// Substitution

// Every node's solution on the pool (SubstituteTree), then into the system
// on the calling thread, so the system's setter never runs on two threads at
// once.
template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::BackSubstitute(System& system, StageProgress& progress, double lo, double hi)
{
    SubstituteTree<B>(state_, progress, lo, hi);
    const TreeNode& root = *state_.root;
    WriteSolution(root, system);
    ReportOrStop(progress, hi);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::WriteSolution(const TreeNode& t, System& system)
{
    if (t.unknowns > 0) {
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const x = t.solution.rows[0];
        ForEachSeparatorPoint(t, [&](int32_t px, int32_t py) {
            const int32_t k = t.Index(px, py);
            const int32_t a0 = FirstUnknown<Kind>(t, k);
            for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i)
                if (mask[a0 + i])
                    Kind::SetSolution(system, CellPair{px, py}, i, x[a0 + i]);
        });
    }
    if (t.right)
        WriteSolution(*t.right, system);
    if (t.left)
        WriteSolution(*t.left, system);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::WriteGroupValues(System& system)
{
    int32_t i = 0;
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g)
        for (int32_t r = 0; r < system.ConstraintRowCount(g); ++r, ++i)
            Kind::SetConstraintValue(system, g, r, state_.solution.items[i]);
}

// ---------------------------------------------------------------------------
// The four operations

// Where an added row's free coefficients lie: the node of each one with its
// unknown there, summed per unknown; what falls on fixed unknowns taken from
// `value`. True when they all lie on one node's separator (`local` then that
// node), false when on several or none.
template <class Kind>
bool FindLocalNode(SolverState& s, const typename Kind::Row& row, double& value, TreeNode*& local,
                   OwnedArray<int32_t>& unknowns, OwnedArray<double>& coefficients)
{
    OwnedArray<typename Kind::Entry> entries;
    Kind::Collect(row, entries, s.root->low, s.root->high);
    local = nullptr;
    double fixedPart = 0.0;
    for (int32_t j = 0; j < entries.count; ++j) {
        const typename Kind::Entry& e = entries.items[j];
        TreeNode* const t = SeparatorNodeOf(s.root.get(), Kind::EntryPoint(e));
        if (!t || t->unknowns == 0)
            continue;
        const int32_t a = EntryUnknown<Kind>(*t, e);
        if (!t->freeMask.bytes[a]) {
            fixedPart += t->rhs.rows[0][a] * Kind::EntryValue(e);
            continue;
        }
        if (local && t != local)
            return false;
        local = t;
        int32_t c = 0;
        while (c < unknowns.count && unknowns.items[c] != a)
            ++c;
        if (c == unknowns.count) {
            KVS::Append(unknowns, a);
            KVS::Append(coefficients, 0.0);
        }
        coefficients.items[c] += Kind::EntryValue(e);
    }
    bool nonZero = false;
    for (int32_t c = 0; c < coefficients.count && !nonZero; ++c)
        nonZero = FieldConstraintRow::IsNonZero(coefficients.items[c]);
    if (!nonZero)
        return false;
    value -= fixedPart;
    return true;
}

template <class B, class Kind>
bool SparseTreeSolverOf<B, Kind>::AddConstraintRow(System&, const Row& row)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal("a constraint row added before the system was factorised");
    if (s.nextSerial == INT32_MAX)
        throw KVS::EOverflow();
    double value = row.Value();
    TreeNode* node = nullptr;
    OwnedArray<int32_t> unknowns;
    OwnedArray<double> coefficients;
    if (FindLocalNode<Kind>(s, row, value, node, unknowns, coefficients)) {
        LocalRowSet& local = node->local;
        const int32_t counts[] = {local.serials.count, local.values.count, local.multipliers.count,
                                  local.starts.count, local.unknowns.count, local.coefficients.count,
                                  s.added.count};
        // An allocation that fails half-way leaves the set as it was.
        KVS::ScopeGuard undo([&]() noexcept {
            local.serials.count = counts[0];
            local.values.count = counts[1];
            local.multipliers.count = counts[2];
            local.starts.count = counts[3];
            local.unknowns.count = counts[4];
            local.coefficients.count = counts[5];
            s.added.count = counts[6];
        });
        if (local.starts.count == 0)
            KVS::Append(local.starts, 0);
        for (int32_t c = 0; c < unknowns.count; ++c) {
            KVS::Append(local.unknowns, unknowns.items[c]);
            KVS::Append(local.coefficients, coefficients.items[c]);
        }
        KVS::Append(local.starts, local.unknowns.count);
        KVS::Append(local.serials, s.nextSerial);
        KVS::Append(local.values, value);
        KVS::Append(local.multipliers, 0.0);
        KVS::Append(s.added, SolverState::AddedRow{node, s.nextSerial, -1});
        undo.Dismiss();
        const int32_t serial = s.nextSerial++;
        ++s.localRows;
        s.factorModified = true;
        // The factor follows the rows that came and went in the next Resolve.
        if (!s.needsRefactor) {
            KVS::ScopeGuard broken([&]() noexcept { s.needsRefactor = true; });
            KVS::Append(s.localChanges, SolverState::LocalChange{node, serial, 1});
            broken.Dismiss();
        }
        return true;
    }

    DoubleArray::Append(s.valueStack, row.Value());
    const int32_t n = s.root->constraintRows.count;
    const int32_t values = s.valueStack.count;
    const int32_t blockRows = s.blockRows.count;
    const int32_t signs = s.signs.count, blockRhs = s.blockRhs.count, solution = s.solution.count;
    const int32_t added = s.added.count, throughSerials = s.throughSerials.count;
    // A failure part of the way (a row or an allocation that throws) takes
    // the row out of every node that got it and out of the block, so the
    // solver is as it was before the call.
    KVS::ScopeGuard undo([&]() noexcept {
        DropConstraintRowFrom(*s.root, n, s.nextSerial);
        s.valueStack.count = values - 1;
        while (s.blockRows.count > blockRows)
            s.blockRows.Erase(s.blockRows.count - 1);
        s.signs.count = signs;
        s.blockRhs.count = blockRhs;
        s.solution.count = solution;
        s.added.count = added;
        s.throughSerials.count = throughSerials;
    });
    OwnedArray<typename Kind::Entry> scratch;
    if (!InsertConstraintRow<B, Kind>(*s.root, row, scratch))
        return false;
    const int32_t i = s.blockRows.AppendEmpty();
    s.signs.Append(0.0, B::kAlign);
    s.blockRhs.Append(0.0, B::kAlign);
    s.solution.Append(0.0, B::kAlign);
    s.blockRows.items[i].Reset(i + 1, B::kAlign);
    KVS::Append(s.added, SolverState::AddedRow{nullptr, s.nextSerial, values - 1});
    KVS::Append(s.throughSerials, s.nextSerial);
    undo.Dismiss();
    ++s.nextSerial;
    if (s.factorModified || s.localRows > 0)
        s.needsRefactor = true;
    return true;
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::RemoveConstraintRow(int32_t k)
{
    SolverState& s = state_;
    if (!s.root || k < 0 || k >= s.added.count)
        throw KVS::ERange("no added constraint row of this index");
    const SolverState::AddedRow ref = s.added.items[k];
    KVS::EraseAt(s.added, k);
    if (ref.Inert())
        return;
    if (ref.node) {
        LocalRowSet& local = ref.node->local;
        const int32_t slot = local.SlotOf(ref.serial);
        if (!s.needsRefactor) {
            KVS::ScopeGuard broken([&]() noexcept { s.needsRefactor = true; });
            // A row that came since the last solve never reached the factor.
            int32_t pending = s.localChanges.count;
            while (pending-- > 0)
                if (s.localChanges.items[pending].serial == ref.serial)
                    break;
            if (pending >= 0) {
                KVS::EraseAt(s.localChanges, pending);
            } else {
                KVS::Append(s.localChanges, SolverState::LocalChange{ref.node, ref.serial, 0});
            }
            broken.Dismiss();
        }
        local.Erase(slot);
        --s.localRows;
        s.factorModified = true;
        return;
    }
    // Rows through the tree change the constraint block, which a modified
    // factor no longer holds apart: the next Resolve factorises again.
    if (s.factorModified || s.localRows > 0)
        s.needsRefactor = true;
    const int32_t j = ref.index;
    for (int32_t q = 0; q < s.added.count; ++q)
        if (!s.added.items[q].node && s.added.items[q].index > j)
            --s.added.items[q].index;
    KVS::EraseAt(s.throughSerials, j);
    const int32_t m = s.baseRows + j;
    // A row added since the last factorisation has no factor to undo.
    if (m < s.factoredRows) {
        --s.factoredRows;
        s.firstChanged = std::min(s.firstChanged, m);
    }
    EraseConstraintRow(*s.root, m);
    s.blockRows.Erase(m);
    KVS::EraseAt(s.valueStack, j);
    s.signs.DropLast();
    s.blockRhs.DropLast();
    s.solution.DropLast();
}

template <class B, class Kind>
double SparseTreeSolverOf<B, Kind>::ConstraintValue(int32_t k) const
{
    const SolverState& s = state_;
    if (k < 0 || k >= s.added.count)
        return std::nan("");
    const SolverState::AddedRow& ref = s.added.items[k];
    if (ref.Inert())
        return 0.0;
    if (ref.node)
        return ref.node->local.multipliers.items[ref.node->local.SlotOf(ref.serial)];
    const int64_t i = int64_t(s.baseRows) + ref.index;
    if (i >= s.solution.count)
        return std::nan("");
    return s.solution.items[i];
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::Resolve(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal("a re-solve before the system was factorised");
    // Each failure that names a dependent row leaves one row inert, so this
    // ends after at most as many factorisations as there are added rows.
    for (;;) {
        s.dependentSerial = s.dependentBlockRow = -1;
        try {
            ResolveOnce(system, progress, lo, hi);
            return;
        } catch (const GTSR::Exeptions::ECalcImpossible& e) {
            // A pivot of the system's own unknowns stays a failure.
            if (e.place.Known())
                throw;
            const int32_t k = DependentAddedRow();
            if (k < 0)
                throw;
            MakeInert(k);
        }
    }
}

template <class B, class Kind>
int32_t SparseTreeSolverOf<B, Kind>::DependentAddedRow() const noexcept
{
    const SolverState& s = state_;
    if (s.dependentSerial >= 0) {
        for (int32_t k = 0; k < s.added.count; ++k)
            if (s.added.items[k].node && s.added.items[k].serial == s.dependentSerial)
                return k;
        return -1;
    }
    const int32_t j = s.dependentBlockRow;
    if (j >= s.baseRows) {
        for (int32_t k = 0; k < s.added.count; ++k)
            if (!s.added.items[k].node && s.added.items[k].index == j - s.baseRows)
                return k;
        return -1;
    }
    // The group rows held alone when the tree was built: what a group row's
    // pivot lost since came from the local rows eliminated before the block.
    if (j >= 0)
        for (int32_t k = s.added.count; k-- > 0;)
            if (s.added.items[k].node)
                return k;
    return -1;
}

namespace SolverDetail {

inline void CollectThroughCoefficients(TreeNode& t, int32_t serial, OwnedArray<SolverState::InertEntry>& out)
{
    for (int32_t c = 0; c < t.through.count; ++c)
        if (t.through.items[c].serial == serial)
            KVS::Append(out, SolverState::InertEntry{&t, t.through.items[c].unknown, t.through.items[c].value});
    if (t.left)
        CollectThroughCoefficients(*t.left, serial, out);
    if (t.right)
        CollectThroughCoefficients(*t.right, serial, out);
}

// The solution at unknown a of the node: solved when free, else the fixed
// value the assembly read.
inline double UnknownValue(const TreeNode& t, int32_t a) noexcept
{
    return t.freeMask.bytes[a] ? t.solution.rows[0][a] : t.rhs.rows[0][a];
}

// Sums of one row over the solution, for its miss.
struct RowSums {
    double sum = 0.0;       // c x
    double norm = 0.0;      // sum |c|
    double magnitude = 0.0; // sum |c x|
    double largest = 0.0;
    const TreeNode* node = nullptr;
    int32_t unknown = -1;

    void Add(const TreeNode& t, int32_t a, double c) noexcept
    {
        const double x = UnknownValue(t, a);
        sum += c * x;
        norm += std::fabs(c);
        magnitude += std::fabs(c * x);
        if (!(std::fabs(c) <= largest)) {
            largest = std::fabs(c);
            node = &t;
            unknown = a;
        }
    }
};

// What the solve's rounding may leave of a row, relative to what it sums:
// far above the rounding of a factor whose pivots passed
// kBlockPivotTolerance, far below any limit's precision a user sets.
constexpr double kRowRounding = 1e-9;

// A row taken back that the factor finds dependent again is left inert
// after this many rounds: each round gives way one more held row it leans
// on (a row may lean on several, each of which the factor measures apart),
// and the bound keeps the rounds few.
constexpr uint8_t kTakeBackRounds = 4;

// A share of a held row in a combination below this, relative to the
// largest share, is the least-squares solve's rounding, not a share.
constexpr double kShareRounding = 1e-9;

// The miss of a row c x = v and what it may miss (the precision, or its
// rounding when that is larger); true when it misses more. A row of no
// coefficients misses nothing unless its sum is not a number.
inline bool Missed(const RowSums& r, double value, double precision, double& miss, double& allowed) noexcept
{
    if (!(r.norm > 0.0) && !(r.sum != r.sum))
        return false;
    miss = std::fabs(r.sum - value) / r.norm;
    allowed = std::max(precision, kRowRounding * (std::fabs(value) + r.magnitude) / r.norm);
    return !(miss <= allowed);
}

} // namespace SolverDetail

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::MakeInert(int32_t k)
{
    SolverState& s = state_;
    const SolverState::AddedRow ref = s.added.items[k];
    if (s.inertStarts.count == 0)
        KVS::Append(s.inertStarts, 0);
    if (ref.node) {
        const LocalRowSet& local = ref.node->local;
        const int32_t r = local.SlotOf(ref.serial);
        for (int32_t c = local.starts.items[r]; c < local.starts.items[r + 1]; ++c)
            KVS::Append(s.inertEntries,
                        SolverState::InertEntry{ref.node, local.unknowns.items[c], local.coefficients.items[c]});
        KVS::Append(s.inertValues, local.values.items[r]);
    } else {
        SolverDetail::CollectThroughCoefficients(*s.root, ref.serial, s.inertEntries);
        KVS::Append(s.inertValues, s.valueStack.items[ref.index]);
    }
    KVS::Append(s.inertStarts, s.inertEntries.count);
    const int32_t* const back = std::find(s.takenBack.items, s.takenBack.items + s.takenBack.count, ref.serial);
    const uint8_t rounds =
        back != s.takenBack.items + s.takenBack.count ? s.takenBackRounds.items[back - s.takenBack.items] : 0;
    KVS::Append(s.inertRounds, rounds);
    KVS::Append(s.inertFinal, uint8_t(rounds >= SolverDetail::kTakeBackRounds));
    // The factor is formed again without the row: no modification of it
    // is kept.
    s.needsRefactor = true;
    RemoveConstraintRow(k);
    KVS::Append(s.added, SolverState::AddedRow{nullptr, ref.serial, -s.inertValues.count});
    std::rotate(s.added.items + k, s.added.items + s.added.count - 1, s.added.items + s.added.count);
}

template <class B, class Kind>
RowMiss SparseTreeSolverOf<B, Kind>::FindMissedRow(const System& system, double precision) const
{
    using SolverDetail::RowSums;
    const SolverState& s = state_;
    RowMiss worst{};
    if (!s.root)
        return worst;
    double worstRatio = 0.0;
    const auto consider = [&](const RowSums& r, double value, int32_t groupRow, int32_t addedRow) {
        double miss = 0.0, allowed = 0.0;
        if (!SolverDetail::Missed(r, value, precision, miss, allowed))
            return;
        // A miss that is not a number is the worst there is.
        const double ratio = miss == miss ? miss / allowed : std::numeric_limits<double>::infinity();
        if (worst.missed && !(ratio > worstRatio))
            return;
        worstRatio = ratio;
        worst.missed = true;
        worst.groupRow = groupRow;
        worst.addedRow = addedRow;
        worst.miss = miss;
        worst.allowed = allowed;
        worst.place = CellPair{};
        worst.layer = -1;
        if (r.node) {
            const UnknownPoint at = PointOfUnknown(*r.node, r.unknown);
            worst.place = at.point;
            worst.layer = LayerOfSheet<Kind>(system, at.point, at.sheet);
        }
    };

    // The group rows, with what their block entries add: B x + C l = c.
    OwnedArray<typename Kind::Entry> list;
    int32_t i = 0;
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        const int32_t base = i;
        const int32_t count = system.ConstraintRowCount(g);
        OwnedArray<double> coupling;
        for (int32_t r = 0; r < count; ++r)
            KVS::Append(coupling, 0.0);
        for (int32_t e = 0; e < Kind::CouplingEntryCount(system, g); ++e) {
            const MatrixEntry m = Kind::CouplingEntry(system, g, e);
            if (!FieldConstraintRow::IsNonZero(m.value) || m.first < m.second || m.first >= count || m.second < 0)
                continue;
            coupling.items[m.first] += m.value * s.solution.items[base + m.second];
            if (m.first != m.second)
                coupling.items[m.second] += m.value * s.solution.items[base + m.first];
        }
        for (int32_t r = 0; r < count; ++r, ++i) {
            list.count = 0;
            Kind::Collect(Kind::RowAt(system, g, r), list, s.root->low, s.root->high);
            RowSums sums;
            for (int32_t j = 0; j < list.count; ++j) {
                const typename Kind::Entry& e = list.items[j];
                const TreeNode* const t = SeparatorNodeOf(s.root.get(), Kind::EntryPoint(e));
                if (!t || t->unknowns == 0)
                    continue;
                sums.Add(*t, EntryUnknown<Kind>(*t, e), Kind::EntryValue(e));
            }
            sums.sum += coupling.items[r];
            consider(sums, s.baseValues.items[i], i, -1);
        }
    }

    // The added rows, inert ones too: a limit row left out must still hold.
    OwnedArray<RowSums> through;
    for (int32_t j = 0; j < s.throughSerials.count; ++j)
        KVS::Append(through, RowSums{});
    const auto walk = [&](const auto& self, const TreeNode& t) -> void {
        for (int32_t c = 0; c < t.through.count; ++c) {
            const ThroughCoefficient& tc = t.through.items[c];
            const int32_t* const at =
                std::lower_bound(s.throughSerials.items, s.throughSerials.items + s.throughSerials.count, tc.serial);
            if (at != s.throughSerials.items + s.throughSerials.count && *at == tc.serial)
                through.items[at - s.throughSerials.items].Add(t, tc.unknown, tc.value);
        }
        if (t.left)
            self(self, *t.left);
        if (t.right)
            self(self, *t.right);
    };
    walk(walk, *s.root);
    for (int32_t k = 0; k < s.added.count; ++k) {
        const SolverState::AddedRow& ref = s.added.items[k];
        RowSums sums;
        double value;
        if (ref.Inert()) {
            const int32_t r = -1 - ref.index;
            for (int32_t c = s.inertStarts.items[r]; c < s.inertStarts.items[r + 1]; ++c) {
                const SolverState::InertEntry& e = s.inertEntries.items[c];
                sums.Add(*e.node, e.unknown, e.coefficient);
            }
            value = s.inertValues.items[r];
            // A limit row left out holds c x >= v: a surplus meets it.
            if (sums.sum > value)
                continue;
        } else if (ref.node) {
            const LocalRowSet& local = ref.node->local;
            const int32_t r = local.SlotOf(ref.serial);
            for (int32_t c = local.starts.items[r]; c < local.starts.items[r + 1]; ++c)
                sums.Add(*ref.node, local.unknowns.items[c], local.coefficients.items[c]);
            value = local.values.items[r];
        } else {
            sums = through.items[ref.index];
            value = s.valueStack.items[ref.index];
        }
        consider(sums, value, -1, k);
    }
    return worst;
}

template <class B, class Kind>
int32_t SparseTreeSolverOf<B, Kind>::TakeBackConflict(double precision, KVS::DynArray<int32_t>& sharing)
{
    using SolverDetail::RowSums;
    SolverState& s = state_;
    sharing.count = 0;
    if (!s.root)
        return -1;
    // The coefficients of every added row that is not inert, by index: the
    // local ones from their node, those through the tree from its nodes.
    const auto entriesOf = [&](int32_t q, OwnedArray<SolverState::InertEntry>& out) {
        out.count = 0;
        const SolverState::AddedRow& ref = s.added.items[q];
        if (ref.node) {
            const LocalRowSet& local = ref.node->local;
            const int32_t slot = local.SlotOf(ref.serial);
            for (int32_t c = local.starts.items[slot]; c < local.starts.items[slot + 1]; ++c)
                KVS::Append(out, SolverState::InertEntry{ref.node, local.unknowns.items[c], local.coefficients.items[c]});
        } else {
            SolverDetail::CollectThroughCoefficients(*s.root, ref.serial, out);
        }
    };
    OwnedArray<SolverState::InertEntry> entries;
    // Each row's coefficients, gathered once per call (a row through the
    // tree walks every node): [from[q], to[q]) of `gathered`, from -1 until
    // first asked for.
    OwnedArray<SolverState::InertEntry> gathered;
    OwnedArray<int32_t> from, to;
    for (int32_t q = 0; q < s.added.count; ++q) {
        KVS::Append(from, -1);
        KVS::Append(to, -1);
    }
    const auto gather = [&](int32_t q) {
        if (from.items[q] >= 0)
            return;
        entriesOf(q, entries);
        from.items[q] = gathered.count;
        for (int32_t c = 0; c < entries.count; ++c)
            KVS::Append(gathered, entries.items[c]);
        to.items[q] = gathered.count;
    };
    for (int32_t k = 0; k < s.added.count; ++k) {
        const SolverState::AddedRow& ref = s.added.items[k];
        if (!ref.Inert())
            continue;
        const int32_t r = -1 - ref.index;
        if (s.inertFinal.items[r])
            continue;
        const SolverState::InertEntry* const first = s.inertEntries.items + s.inertStarts.items[r];
        const SolverState::InertEntry* const last = s.inertEntries.items + s.inertStarts.items[r + 1];
        RowSums sums;
        for (const SolverState::InertEntry* e = first; e != last; ++e)
            sums.Add(*e->node, e->unknown, e->coefficient);
        double miss = 0.0, allowed = 0.0;
        // Limit rows hold c x >= v: only a shortfall misses.
        if (!(sums.sum < s.inertValues.items[r]) ||
            !SolverDetail::Missed(sums, s.inertValues.items[r], precision, miss, allowed))
            continue;
        // The unknowns of the row are the first columns; those of the held
        // rows joined to it through shared unknowns follow. The join is
        // transitive: a combination may need a row that meets the row's
        // unknowns only through another one's (two point rows and the
        // coefficient rows between them).
        OwnedArray<const TreeNode*> nodes;
        OwnedArray<int32_t> unknowns;
        const auto column = [&](const TreeNode* t, int32_t a, bool add) {
            for (int32_t c = 0; c < nodes.count; ++c)
                if (nodes.items[c] == t && unknowns.items[c] == a)
                    return c;
            if (!add)
                return -1;
            KVS::Append(nodes, t);
            KVS::Append(unknowns, a);
            return nodes.count - 1;
        };
        for (const SolverState::InertEntry* e = first; e != last; ++e)
            column(e->node, e->unknown, true);
        OwnedArray<uint8_t> joined;
        for (int32_t q = 0; q < s.added.count; ++q)
            KVS::Append(joined, uint8_t(0));
        for (bool grew = true; grew;) {
            grew = false;
            const int32_t reach = nodes.count;
            for (int32_t q = 0; q < s.added.count; ++q) {
                if (q == k || joined.items[q] || s.added.items[q].Inert())
                    continue;
                gather(q);
                bool shared = false;
                for (int32_t c = from.items[q]; c < to.items[q] && !shared; ++c) {
                    const int32_t at = column(gathered.items[c].node, gathered.items[c].unknown, false);
                    shared = at >= 0 && at < reach;
                }
                if (!shared)
                    continue;
                joined.items[q] = 1;
                grew = true;
                for (int32_t c = from.items[q]; c < to.items[q]; ++c)
                    column(gathered.items[c].node, gathered.items[c].unknown, true);
            }
        }
        OwnedArray<int32_t> rows;
        for (int32_t q = 0; q < s.added.count; ++q)
            if (joined.items[q])
                KVS::Append(rows, q);
        // The row as a combination of those: the least-squares alpha over
        // their columns (the normal equations of a few rows).
        const int32_t m = rows.count;
        if (m == 0) {
            // No held added row meets its unknowns: the rows it leaned on
            // were released since, or it leans on the system's own rows. It
            // joins the factor again as it is (left inert again, it is taken
            // back for its rounds only).
            TakeBack(k);
            return k;
        }
        OwnedArray<double> a; // the m rows over the columns, then the row itself
        const int32_t n = nodes.count;
        for (int32_t q = 0; q < (m + 1) * n; ++q)
            KVS::Append(a, 0.0);
        for (int32_t q = 0; q < m; ++q) {
            const int32_t row = rows.items[q];
            for (int32_t c = from.items[row]; c < to.items[row]; ++c)
                a.items[q * n + column(gathered.items[c].node, gathered.items[c].unknown, false)] +=
                    gathered.items[c].coefficient;
        }
        for (const SolverState::InertEntry* e = first; e != last; ++e)
            a.items[m * n + column(e->node, e->unknown, false)] += e->coefficient;
        OwnedArray<double> g, alpha;
        for (int32_t q = 0; q < m * (m + 1); ++q)
            KVS::Append(g, 0.0);
        for (int32_t p = 0; p < m; ++p)
            for (int32_t q = 0; q <= m; ++q) {
                double d = 0.0;
                for (int32_t c = 0; c < n; ++c)
                    d += a.items[p * n + c] * a.items[q * n + c];
                g.items[p * (m + 1) + q] = d;
            }
        bool solved = m > 0;
        for (int32_t p = 0; p < m && solved; ++p) {
            int32_t best = p;
            for (int32_t q = p + 1; q < m; ++q)
                if (std::fabs(g.items[q * (m + 1) + p]) > std::fabs(g.items[best * (m + 1) + p]))
                    best = q;
            if (!(std::fabs(g.items[best * (m + 1) + p]) > 0.0)) {
                solved = false;
                break;
            }
            for (int32_t c = 0; c <= m; ++c)
                std::swap(g.items[p * (m + 1) + c], g.items[best * (m + 1) + c]);
            for (int32_t q = 0; q < m; ++q) {
                if (q == p)
                    continue;
                const double f = g.items[q * (m + 1) + p] / g.items[p * (m + 1) + p];
                for (int32_t c = p; c <= m; ++c)
                    g.items[q * (m + 1) + c] -= f * g.items[p * (m + 1) + c];
            }
        }
        int32_t drop = -1;
        if (solved) {
            // The factor found the row dependent in its own measure, which
            // the least-squares residual over these columns need not repeat
            // (a held row's unknowns that the fit barely fixes weigh more
            // there); the shares say which held rows the row leans on. Held
            // rows hold c x >= v at equality with multipliers -mu <= 0, and
            // raising the row by t changes their multipliers by t alpha: the
            // row that gives way is the first whose multiplier would turn
            // (the least mu / alpha over the positive shares), so that every
            // other held row stays met with a multiplier of the right sign.
            double largest = 0.0;
            for (int32_t p = 0; p < m; ++p) {
                KVS::Append(alpha, g.items[p * (m + 1) + m] / g.items[p * (m + 1) + p]);
                largest = std::max(largest, std::fabs(alpha.items[p]));
            }
            double soonest = std::numeric_limits<double>::infinity();
            for (int32_t p = 0; p < m; ++p) {
                if (!(alpha.items[p] > SolverDetail::kShareRounding * largest))
                    continue;
                const double mu = std::max(0.0, -ConstraintValue(rows.items[p]));
                if (mu / alpha.items[p] < soonest) {
                    soonest = mu / alpha.items[p];
                    drop = rows.items[p];
                }
            }
        }
        if (drop < 0) {
            // No held row it is made of can give way: it stays inert.
            s.inertFinal.items[r] = 1;
            continue;
        }
        KVS::Append(sharing, drop);
        TakeBack(k);
        return k;
    }
    return -1;
}

namespace SolverDetail {

// The inert row's entries of this subtree inserted as the added row held
// through the tree as entry n (the count of every node's entries), as
// InsertConstraintRow does from a kind's row.
inline bool InsertStoredRow(TreeNode& t, const SolverState::InertEntry* first, const SolverState::InertEntry* last,
                            int32_t serial, size_t align)
{
    const int32_t n = t.constraintRows.AppendEmpty();
    const bool leftHolds = t.left && InsertStoredRow(*t.left, first, last, serial, align);
    const bool rightHolds = t.right && InsertStoredRow(*t.right, first, last, serial, align);
    bool touches = false;
    for (const SolverState::InertEntry* e = first; e != last && !touches; ++e)
        touches = e->node == &t;
    DoubleRow& entry = t.constraintRows.items[n];
    if ((leftHolds || rightHolds || touches) && t.unknowns > 0)
        entry.Reset(t.unknowns, align);
    bool nonZero = false;
    if (touches && t.unknowns > 0) {
        for (const SolverState::InertEntry* e = first; e != last; ++e)
            if (e->node == &t) {
                entry.data[e->unknown] += e->coefficient;
                KVS::Append(t.through, ThroughCoefficient{serial, e->unknown, e->coefficient});
            }
        for (const SolverState::InertEntry* e = first; e != last && !nonZero; ++e)
            nonZero = e->node == &t && FieldConstraintRow::IsNonZero(entry.data[e->unknown]);
    }
    const bool held = leftHolds || rightHolds || nonZero;
    if (!held)
        entry.Free();
    entry.held = held ? 1 : 0;
    return held;
}

} // namespace SolverDetail

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::TakeBack(int32_t k)
{
    SolverState& s = state_;
    if (s.nextSerial == INT32_MAX)
        throw KVS::EOverflow();
    const int32_t r = -1 - s.added.items[k].index;
    const SolverState::InertEntry* const first = s.inertEntries.items + s.inertStarts.items[r];
    const SolverState::InertEntry* const last = s.inertEntries.items + s.inertStarts.items[r + 1];
    const double value = s.inertValues.items[r];
    const int32_t serial = s.nextSerial++;
    KVS::Append(s.takenBack, serial);
    KVS::Append(s.takenBackRounds, uint8_t(s.inertRounds.items[r] + 1));
    // Whatever happens below, the factor is formed again with the rows held.
    s.needsRefactor = true;
    s.factorModified = true;
    bool oneNode = first != last;
    for (const SolverState::InertEntry* e = first; e != last && oneNode; ++e)
        oneNode = e->node == first->node;
    if (oneNode) {
        LocalRowSet& local = first->node->local;
        if (local.starts.count == 0)
            KVS::Append(local.starts, 0);
        for (const SolverState::InertEntry* e = first; e != last; ++e) {
            KVS::Append(local.unknowns, e->unknown);
            KVS::Append(local.coefficients, e->coefficient);
        }
        KVS::Append(local.starts, local.unknowns.count);
        KVS::Append(local.serials, serial);
        KVS::Append(local.values, value);
        KVS::Append(local.multipliers, 0.0);
        ++s.localRows;
        s.added.items[k] = SolverState::AddedRow{first->node, serial, -1};
        return;
    }
    DoubleArray::Append(s.valueStack, value);
    SolverDetail::InsertStoredRow(*s.root, first, last, serial, B::kAlign);
    const int32_t i = s.blockRows.AppendEmpty();
    s.signs.Append(0.0, B::kAlign);
    s.blockRhs.Append(0.0, B::kAlign);
    s.solution.Append(0.0, B::kAlign);
    s.blockRows.items[i].Reset(i + 1, B::kAlign);
    KVS::Append(s.throughSerials, serial);
    s.added.items[k] = SolverState::AddedRow{nullptr, serial, s.valueStack.count - 1};
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::ResolveOnce(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    CountSolverWork(s.counters, SolverCounters{.resolves = 1});
    // With local rows the factor was modified as they came and went: a
    // solve with it does, unless a modification gave up or rows through the
    // tree came too, which a whole factorisation takes.
    if (s.factorModified || s.localRows > 0 || s.needsRefactor) {
        const bool through = s.firstChanged != s.factoredRows || s.factoredRows != s.blockRows.count;
        // Modifications that cannot hold their pivots, or that have cost more
        // than starting again, leave the factor to a whole factorisation.
        if (!s.needsRefactor && !through) {
            const int32_t changes = s.localChanges.count;
            // A modification that fails (false or a throw) leaves the
            // factor to a whole factorisation itself.
            if (ApplyLocalChanges<B>(s, progress, lo) && s.modificationWork > kModificationBudget * s.refactorWork)
                s.needsRefactor = true;
            SolverCounters d;
            if (s.needsRefactor)
                d.gaveUp = 1;
            else
                d.modifiedResolves = 1, d.rowsModified = changes;
            CountSolverWork(s.counters, d);
        }
        if (s.needsRefactor || through) {
            Refactor(system, progress, lo, hi);
            return;
        }
        ForwardWithFactor<B>(s, progress, lo);
        ReportOrStop(progress, ProgressPoint(lo, hi, kResolveFactorShare));
        const auto back = std::chrono::steady_clock::now();
        BackSubstitute(system, progress, ProgressPoint(lo, hi, kResolveFactorShare), hi);
        CountSolverWork(s.counters, SolverCounters{.backNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::steady_clock::now() - back)
                                                       .count()});
        WriteGroupValues(system);
        return;
    }
    for (int32_t j = s.firstChanged; j < s.factoredRows; ++j) {
        double* const row = s.blockRows.items[j].data;
        for (int32_t c = s.firstChanged; c <= j; ++c)
            row[c] = 0.0;
    }
    for (int32_t i = s.firstChanged; i < s.blockRows.count; ++i)
        s.blockRhs.items[i] = s.valueStack.items[i - s.baseRows];
    const double mid = ProgressPoint(lo, hi, kResolveFactorShare);
    uint64_t work = 0;
    CountSolverWork(s.counters, SolverCounters{.blockResolves = 1});
    EliminateNewConstraintRows<B>(s, *s.root, progress, lo, mid, work);
    StopPoll poll(&progress, mid);
    FactorConstraintBlock<B>(s, poll);
    BackSubstitute(system, progress, mid, hi);
    WriteGroupValues(system);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::Refactor(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    s.firstChanged = s.factoredRows = 0;
    ResetConstraintBlock(system);
    s.reassembling = true;
    KVS::ScopeGuard back([&]() noexcept { s.reassembling = false; });
    const double mid = ProgressPoint(lo, hi, kSolveFactorShare);
    uint64_t work = 0;
    CountSolverWork(s.counters, SolverCounters{.factorisations = 1});
    FactorTree(*s.root, system, progress, lo, mid, work);
    s.needsRefactor = false;
    s.factorModified = false;
    s.modificationWork = 0;
    s.localChanges.count = 0;
    s.refactorWork = FactorisationWork(*s.root);
    CountFactorBytes(s);
    StopPoll poll(&progress, mid);
    FactorConstraintBlock<B>(s, poll);
    BackSubstitute(system, progress, mid, hi);
    WriteGroupValues(system);
}

// Both builds of the solver over one kind.
#define TESSARO_TREE_SOLVER_OF_KIND(Kind)                \
    template class SparseTreeSolverOf<Sse2Build, Kind>; \
    template class SparseTreeSolverOf<AvxBuild, Kind>;
