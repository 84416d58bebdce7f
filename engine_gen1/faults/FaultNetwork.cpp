/*
 * Builds a fault network from trimmed faults and gives its nodes a smooth pair of parameters.
 * Assemble indexes the faults into one shared node table and runs SolveFaultParameters on them in
 * order, which cuts the outline into bottom, top and two side chains, fixes 0 and 1 on opposite
 * chains and solves two linear systems of least bending for the nodes between. A fault that cannot
 * be parametrised leaves the geometry in place and its index and reason recorded, for
 * RequireParameters to throw. Entries share networks and metrics by reference count.
 */
#include "engine_gen1/faults/FaultNetwork.h"

#include <cmath>
#include <new>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultPredicates.h"

namespace KVG {

void FaultNetwork::Clear() noexcept
{
    KVS::DynArrayClear(faultFlags);
    KVS::GroupedListArray::Clear(faults);
    KVS::DynArrayClear(nodeParams);
    KVS::DynArrayClear(nodes);
    paramFailureFault = -1;
    paramFailure = FaultParamFailure::None;
}

void FaultNetwork::RequireParameters() const
{
    if (!HasParameters())
        throw ENoFaultParameters(paramFailureFault, paramFailure);
}

// fetch_sub returns the count before the decrement, so 1 means that this was the last reference.
// The acquire-release order makes what other holders wrote visible before the network is deleted.
void FaultNetwork::Release(FaultNetwork* network) noexcept
{
    if (network && network->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        KVS::OwnedDelete{}(network);
}

void FaultNetwork::Assemble(FaultNetwork& network, const TsroGridMetric& metric, const TrimmedFault* finalFaults,
                            int32_t faultCount, const uint8_t* flags)
{
    // Clearing comes before the argument checks, so a rejected call also leaves the network empty
    // rather than with its old content.
    network.Clear();
    if (faultCount < 0)
        throw KVS::ERange();
    if (faultCount > 0 && (!finalFaults || !flags))
        throw KVS::EInvalidPtr();
    KVS::OwnedArray<IntPoint3> vertices;
    KVS::OwnedExactArray<FaultNodeParam> params;
    KVS::OwnedBlock<uint8_t> assigned;
    KVS::ScopeGuard clearNetwork([&network] { network.Clear(); });
    const KVS::ArraySlice<const TrimmedFault> slice{0, faultCount, finalFaults};
    KVS::GroupedListArray::Assign(network.faults, faultCount, [&](IndexedFault* slot, int32_t i) {
        ::new (static_cast<void*>(slot)) IndexedFault{};
        // One vertices list serves every fault, so the indices of all faults refer to the same
        // table, copied into network.nodes below.
        IndexFaultTriangles(slice, i, vertices, *slot);
    });
    KVS::AssignCopy(network.nodes, vertices.count, vertices.items);
    KVS::AssignCopy(network.faultFlags, faultCount, flags);

    // Each node takes its parameters from the first fault, in fault order, that
    // has it: a node on a line where two faults meet gets one pair, as the
    // table has one pair per node.
    const int32_t n = network.nodes.count;
    int32_t f = 0;
    try {
        KVS::Reset(params, n);
        assigned = KVS::OwnedBlock<uint8_t>::Adopt(ByteArrayAllocFilled(n, 0));
        for (; f < faultCount; ++f)
            SolveFaultParameters(metric, network.nodes, network.faults.items[f], params.items, assigned.Get());
    } catch (const EFaultParameters& e) {
        // Failed parameters do not fail the assembly: faults, nodes and flags stay, while the
        // pairs solved so far are dropped with params. Any other exception finds the guard armed
        // and empties the network.
        clearNetwork.Dismiss();
        network.paramFailureFault = f;
        network.paramFailure = e.reason;
        return;
    }
    clearNetwork.Dismiss();
    network.nodeParams = params.Release();
}

namespace {

using Edge = KVS::IntPair;

void EraseAt(KVS::DynArray<Edge>& list, int32_t i) noexcept
{
    KVS::ArrayDetail::Relocate(list.items + i, list.items + i + 1, list.count - i - 1);
    --list.count;
}

// Moves edges satisfying `take` from the outline into the chain, each one put
// in front when it ends at the chain's first node, else appended when it
// starts at its last node; the scan restarts after every move.
template <class Take>
void GrowChain(KVS::DynArray<Edge>& outline, KVS::DynArray<Edge>& chain, Take&& take)
{
    // The chain must already hold an edge. With chain 4→7 and outline 7→9, 2→4, the first is
    // appended and the second then put in front, giving 2→4→7→9. Each move shortens the outline,
    // so the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (int32_t i = 0; i < outline.count; ++i) {
            const Edge e = outline.items[i];
            if (!take(e))
                continue;
            if (e.second == chain.items[0].first) {
                KVS::PushFront(chain, e);
            } else if (e.first == chain.items[chain.count - 1].second) {
                KVS::Append(chain, e);
            } else {
                continue;
            }
            EraseAt(outline, i);
            moved = true;
            break;
        }
    }
}

template <class Start, class Take>
void TakeChain(KVS::DynArray<Edge>& outline, KVS::DynArray<Edge>& chain, Start&& start, Take&& take,
               FaultParamFailure missing)
{
    // The first edge that satisfies start seeds the chain, and take decides what may join it.
    // Without a seed the call throws, so on return the chain is not empty and its last edge can be
    // read.
    for (int32_t i = 0; i < outline.count; ++i) {
        if (start(outline.items[i])) {
            KVS::Append(chain, outline.items[i]);
            EraseAt(outline, i);
            GrowChain(outline, chain, take);
            return;
        }
    }
    throw EFaultParameters(missing);
}

struct World3 {
    double x, y, z;
};
World3 operator-(const World3& a, const World3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const World3& a, const World3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Length of the cross product, which is twice the area of the triangle a and b span.
double CrossLength(const World3& a, const World3& b)
{
    const double x = a.y * b.z - a.z * b.y, y = a.z * b.x - a.x * b.z, z = a.x * b.y - a.y * b.x;
    return std::sqrt(x * x + y * y + z * z);
}

// The linear form of one triangle's bending energy over at most six nodes.
struct Stencil {
    int32_t node[6];
    double c[6];
    int32_t count = 0;
    // A node met again adds to its coefficient instead of taking a new slot. Six slots hold a
    // triangle's three nodes and one across each of its edges; callers must not need more.
    void Add(int32_t n, double v)
    {
        for (int32_t i = 0; i < count; ++i) {
            if (node[i] == n) {
                c[i] += v;
                return;
            }
        }
        node[count] = n;
        c[count] = v;
        ++count;
    }
};

// One of the two parameter systems restricted to its free nodes (local
// indices); fixed nodes carry their values into the right-hand side.
struct FreeSystem {
    KVS::OwnedBlock<int32_t> freeIndex;  // per local node: its free row, or -1 when fixed
    KVS::OwnedBlock<double> value;       // per local node: fixed value, then the solution
    KVS::OwnedBlock<double> matrix;      // free × free, row-major
    KVS::OwnedBlock<double> rhs;
    int32_t freeCount = 0;

    // Free nodes get consecutive rows: fixed flags 1, 0, 0, 1 give -1, 0, 1, -1 and a 2 × 2
    // matrix. Run it once, as freeCount counts on from its present value, and before the fixed
    // values are stored, since value starts zeroed.
    void Init(int32_t localCount, const uint8_t* fixed)
    {
        freeIndex = KVS::OwnedBlock<int32_t>::Adopt(IntArrayAllocZeroed(localCount));
        value = KVS::OwnedBlock<double>::Adopt(DoubleArrayAllocZeroed(localCount));
        for (int32_t i = 0; i < localCount; ++i)
            freeIndex[i] = fixed[i] ? -1 : freeCount++;
        // The square must fit an int32: 46340 free nodes still do, 46341 do not.
        int32_t cells;
        if (KVS::MulInt32Checked(&cells, freeCount, freeCount))
            throw KVS::EOverflow();
        matrix = KVS::OwnedBlock<double>::Adopt(DoubleArrayAllocZeroed(cells));
        rhs = KVS::OwnedBlock<double>::Adopt(DoubleArrayAllocZeroed(freeCount));
    }

    // Adds the term for the ordered pair (i, j) to row i. A fixed i has no row; a fixed j is a
    // known number and moves to the right-hand side, so m = 2 with a value of 1 lowers rhs by 2.
    // Fixed values must therefore be in place before the first call.
    void AddPair(int32_t i, int32_t j, double m)
    {
        const int32_t r = freeIndex[i];
        if (r < 0)
            return;
        const int32_t k = freeIndex[j];
        if (k >= 0)
            matrix[int64_t(r) * freeCount + k] += m;
        else
            rhs[r] -= m * value[j];
    }

    // Cholesky of the free rows in place, then both substitutions.
    void Solve(int32_t localCount, FaultParamFailure notPositive)
    {
        const int32_t n = freeCount;
        double* a = matrix.Get();
        for (int32_t j = 0; j < n; ++j) {
            double d = a[int64_t(j) * n + j];
            for (int32_t k = 0; k < j; ++k)
                d -= a[int64_t(j) * n + k] * a[int64_t(j) * n + k];
            // Written as a negation so that a NaN pivot is refused as well as a zero or negative
            // one.
            if (!(d > 0.0))
                throw EFaultParameters(notPositive);
            const double l = std::sqrt(d);
            a[int64_t(j) * n + j] = l;
            for (int32_t i = j + 1; i < n; ++i) {
                double s = a[int64_t(i) * n + j];
                for (int32_t k = 0; k < j; ++k)
                    s -= a[int64_t(i) * n + k] * a[int64_t(j) * n + k];
                a[int64_t(i) * n + j] = s / l;
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            double s = rhs[i];
            for (int32_t k = 0; k < i; ++k)
                s -= a[int64_t(i) * n + k] * rhs[k];
            rhs[i] = s / a[int64_t(i) * n + i];
        }
        // The second substitution uses the transpose of the factor: it reads column i of the lower
        // triangle, since the entries above the diagonal still hold the unfactored matrix.
        for (int32_t i = n - 1; i >= 0; --i) {
            double s = rhs[i];
            for (int32_t k = i + 1; k < n; ++k)
                s -= a[int64_t(k) * n + i] * rhs[k];
            rhs[i] = s / a[int64_t(i) * n + i];
        }
        for (int32_t i = 0; i < localCount; ++i) {
            if (freeIndex[i] >= 0)
                value[i] = rhs[freeIndex[i]];
        }
    }
};

int32_t FarVertex(const IndexTriangle& t, int32_t p, int32_t q)
{
    for (int32_t n : {t.a, t.b, t.c}) {
        if (n != p && n != q)
            return n;
    }
    return -1;
}

} // namespace

// Works on the fault's own nodes through local indices and writes params after both systems are
// solved, so a failing fault leaves params and assigned as they were. Both tables are indexed by
// the network's node ids; assigned may be null.
void SolveFaultParameters(const TsroGridMetric& metric, const KVS::Array<IntPoint3>& nodes, const IndexedFault& fault,
                          FaultNodeParam* params, uint8_t* assigned)
{
    struct Work {
        KVS::OwnedArray<int32_t> local;  // the fault's node ids, ascending
        KVS::OwnedArray<Edge> outline, bottom, top, side1, side2;
        KVS::OwnedBlock<World3> world;
        KVS::OwnedBlock<uint8_t> fixedV, fixedU;
    } w;
    const IndexTriangle* tris = fault.items;
    const int32_t triCount = fault.itemCount;
    for (int32_t k = 0; k < triCount; ++k) {
        for (int32_t n : {tris[k].a, tris[k].b, tris[k].c}) {
            if (n < 0 || n >= nodes.count)
                throw KVS::ERange();
            SortedIntSet::Insert(w.local, n);
        }
    }
    // Lower bound in the ascending ids: with {3, 8, 12}, 8 gives 1. The result is meaningful just
    // for ids in the list, which holds all the nodes of the fault's triangles.
    const auto localOf = [&w](int32_t n) {
        int32_t lo = 0, hi = w.local.count;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (w.local.items[mid] < n)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };

    // The outline in triangle direction.
    for (int32_t k = 0; k < triCount; ++k) {
        const Edge edges[3] = {{tris[k].a, tris[k].b}, {tris[k].b, tris[k].c}, {tris[k].c, tris[k].a}};
        for (const Edge& e : edges) {
            int32_t found = -1;
            // An edge cancels its reverse, so shared edges vanish and the border stays: triangles
            // 1,2,3 and 1,3,4 leave 1→2, 2→3, 3→4, 4→1.
            for (int32_t i = w.outline.count - 1; i >= 0; --i) {
                if (w.outline.items[i].first == e.second && w.outline.items[i].second == e.first) {
                    found = i;
                    break;
                }
            }
            if (found >= 0)
                EraseAt(w.outline, found);
            else
                KVS::Append(w.outline, e);
        }
    }

    // Both ends must lie at or beyond the limit, so a side edge that touches the bottom or top
    // with one end belongs to neither chain.
    const auto low = [&](const Edge& e) { return nodes[e.first].z <= 0 && nodes[e.second].z <= 0; };
    const auto high = [&](const Edge& e) {
        return nodes[e.first].z >= kFineZStep && nodes[e.second].z >= kFineZStep;
    };
    const auto any = [](const Edge&) { return true; };
    // Bottom and top leave the outline first, because the side chains accept any edge and would
    // otherwise run on into them. In the outline 1→2→3→4→1 with 1, 2 low and 3, 4 high, the bottom
    // is 1→2, the top 3→4, side1 starts at 2 with 2→3 and side2 at 4 with 4→1.
    TakeChain(w.outline, w.bottom, low, low, FaultParamFailure::NoBottomChain);
    TakeChain(w.outline, w.top, high, high, FaultParamFailure::NoTopChain);
    const int32_t bottomLast = w.bottom.items[w.bottom.count - 1].second;
    const int32_t topLast = w.top.items[w.top.count - 1].second;
    TakeChain(w.outline, w.side1, [&](const Edge& e) { return e.first == bottomLast; }, any,
              FaultParamFailure::NoSideChain);
    TakeChain(w.outline, w.side2, [&](const Edge& e) { return e.first == topLast; }, any,
              FaultParamFailure::NoSideChain);
    if (w.outline.count != 0)
        throw EFaultParameters(FaultParamFailure::OutlineLeft);

    const int32_t L = w.local.count;
    w.world = KVS::OwnedBlock<World3>::Adopt(KVS::AllocBlock<World3>(L));
    for (int32_t i = 0; i < L; ++i) {
        const IntPoint3& p = nodes[w.local.items[i]];
        const float X = float(p.x), Y = float(p.y), Z = float(p.z);
        w.world[i] = World3{metric.ToWorldX(X, Y), metric.ToWorldY(X, Y), metric.ToWorldZ(Z)};
    }

    FreeSystem sv, su;
    w.fixedV = KVS::OwnedBlock<uint8_t>::Adopt(ByteArrayAllocFilled(L, 0));
    w.fixedU = KVS::OwnedBlock<uint8_t>::Adopt(ByteArrayAllocFilled(L, 0));
    const auto fixChain = [&](const KVS::DynArray<Edge>& chain, uint8_t* fixed) {
        for (const Edge& e : chain)
            fixed[localOf(e.first)] = 1;
        fixed[localOf(chain.items[chain.count - 1].second)] = 1;
    };
    // A corner node lies on a side chain as well as on the bottom or top, so it is fixed in both
    // systems.
    fixChain(w.bottom, w.fixedV.Get());
    fixChain(w.top, w.fixedV.Get());
    fixChain(w.side1, w.fixedU.Get());
    fixChain(w.side2, w.fixedU.Get());
    sv.Init(L, w.fixedV.Get());
    su.Init(L, w.fixedU.Get());
    const auto setChain = [&](const KVS::DynArray<Edge>& chain, FreeSystem& s, double v) {
        for (const Edge& e : chain)
            s.value[localOf(e.first)] = v;
        s.value[localOf(chain.items[chain.count - 1].second)] = v;
    };
    // The second parameter runs from 0 at the bottom to 1 at the top, the first from side1 to
    // side2. The values go in after Init, which zeroes them, and before the triangles are added,
    // which reads them.
    setChain(w.bottom, sv, 0.0);
    setChain(w.top, sv, 1.0);
    setChain(w.side1, su, 0.0);
    setChain(w.side2, su, 1.0);

    const KVS::ArraySlice<const IndexTriangle> slice{0, triCount, tris};
    for (int32_t k = 0; k < triCount; ++k) {
        const int32_t iw = localOf(tris[k].a), iu = localOf(tris[k].b), iv = localOf(tris[k].c);
        const World3 W = w.world[iw], U = w.world[iu], V = w.world[iv];
        const World3 e1 = U - W, e2 = V - U, e3 = W - V;
        const double A = CrossLength(e1, e3);
        Stencil s;
        s.Add(iw, 0.0);
        s.Add(iu, 0.0);
        s.Add(iv, 0.0);
        // Edge p -> q of T with edge vector e; r is T's third node and (er, eo)
        // the two dot partners of the no-neighbour form.
        const auto edge = [&](int32_t p, int32_t q, int32_t ip, int32_t iq, int32_t ir, const World3& P,
                              const World3& Q, const World3& e, double cp, double cq) {
            // The form is the slope of the parameter across the edge, times the edge's length. It
            // is taken towards the neighbour's far node; at the border the triangle's own third
            // node stands in, with the opposite sign because it lies on the other side. The
            // coefficients add up to zero, so a constant parameter costs nothing. For W (0,0), U
            // (1,0), V (0,1) and border edge W→U the form is V − W.
            const int32_t t = IndexTriangleSlice::FindReverseEdge(slice, p, q);
            const int32_t far = t == INT32_MAX ? -1 : FarVertex(tris[t], p, q);
            if (far >= 0) {
                const int32_t iF = localOf(far);
                const World3 F = w.world[iF];
                const double AF = CrossLength(F - P, Q - F);
                s.Add(ip, Dot(e, Q - F) / AF);
                s.Add(iq, Dot(e, F - P) / AF);
                s.Add(iF, -Dot(e, e) / AF);
            } else {
                s.Add(ip, cp / A);
                s.Add(iq, cq / A);
                s.Add(ir, Dot(e, e) / A);
            }
        };
        // The last two arguments pair the edge with the next edge and with the one before it;
        // since e1 + e2 + e3 = 0, they cancel against the edge's own square.
        edge(tris[k].a, tris[k].b, iw, iu, iv, W, U, e1, Dot(e1, e2), Dot(e1, e3));
        edge(tris[k].b, tris[k].c, iu, iv, iw, U, V, e2, Dot(e2, e3), Dot(e1, e2));
        edge(tris[k].c, tris[k].a, iv, iw, iu, V, W, e3, Dot(e1, e3), Dot(e2, e3));
        // The triangle's energy is its form squared and divided by A. Running over ordered pairs
        // adds both (i, j) and (j, i), which keeps the matrices symmetric as the factorisation
        // needs. The two systems differ just in which nodes are fixed.
        for (int32_t i = 0; i < s.count; ++i) {
            for (int32_t j = 0; j < s.count; ++j) {
                const double m = s.c[i] * s.c[j] / A;
                sv.AddPair(s.node[i], s.node[j], m);
                su.AddPair(s.node[i], s.node[j], m);
            }
        }
    }
    sv.Solve(L, FaultParamFailure::SystemVNotPositive);
    su.Solve(L, FaultParamFailure::SystemUNotPositive);
    for (int32_t i = 0; i < L; ++i) {
        const int32_t n = w.local.items[i];
        if (assigned && assigned[n])
            continue;
        params[n] = FaultNodeParam{float(su.value[i]), float(sv.value[i])};
        if (assigned)
            assigned[n] = 1;
    }
}

// Each entry takes its own references, given back by the destructor, so the caller keeps those it
// holds; either pointer may be null.
FaultNetworkEntry::FaultNetworkEntry(FaultNetwork* n, TsroGridMetric* m) noexcept : network(n), metric(m)
{
    if (network)
        network->AddRef();
    if (metric)
        metric->AddRef();
}

FaultNetworkEntry::FaultNetworkEntry(const FaultNetworkEntry& other) noexcept
    : FaultNetworkEntry(other.network, other.metric)
{
}

FaultNetworkEntry::~FaultNetworkEntry()
{
    FaultNetwork::Release(network);
    TsroGridMetric::Release(metric);
}

namespace FaultNetworkEntryArray {

void Free(KVS::Array<FaultNetworkEntry>& array) noexcept
{
    KVS::FreeEach(array, [](FaultNetworkEntry& e) noexcept { e.~FaultNetworkEntry(); });
    array = KVS::Array<FaultNetworkEntry>{};
}

void Assign(KVS::Array<FaultNetworkEntry>& array, const KVS::ArraySlice<const FaultNetworkEntry>& entries)
{
    // The old entries are destroyed first, so the slice must not view this array.
    Free(array);
    const int32_t n = entries.begin < 0 ? -1 : entries.end - entries.begin;
    KVS::AssignGenerated(
        array, n,
        [&](FaultNetworkEntry* slot, int32_t i) {
            ::new (static_cast<void*>(slot)) FaultNetworkEntry(entries.items[entries.begin + i]);
        },
        [](FaultNetworkEntry& e) noexcept { e.~FaultNetworkEntry(); });
}

} // namespace FaultNetworkEntryArray

namespace {

const IndexedFault& FaultOf(const FaultNetworkEntry& entry, int32_t i)
{
    if (!entry.network)
        throw KVS::EInvalidPtr();
    if (i < 0 || i >= entry.network->faults.count)
        throw KVS::ERange();
    return entry.network->faults.items[i];
}

} // namespace

void FaultNetwork::FaultTriangleCoords(const FaultNetworkEntry& entry, SourceFault& out, int32_t i)
{
    const IndexedFault& fault = FaultOf(entry, i);
    const KVS::Array<IntPoint3>& nodes = entry.network->nodes;
    // A read-only view: the coordinates are copied out, the table not touched.
    const KVS::DynArray<IntPoint3> view{nodes.items, nodes.count, nodes.count};
    TriangleVertexCoords(fault, view, out);
}

// The triangles point into the network's node table instead of copying it, so they hold while the
// network lives and is not cleared or assembled again. Node indices are checked before an address
// is formed.
void FaultNetwork::FaultTriangleRefs(const FaultNetworkEntry& entry, KVS::Array<TriangleRefs<const IntPoint3*>>& out,
                                     int32_t i)
{
    const IndexedFault& fault = FaultOf(entry, i);
    const KVS::Array<IntPoint3>& nodes = entry.network->nodes;
    KVS::AssignGenerated(out, fault.itemCount, [&](TriangleRefs<const IntPoint3*>* slot, int32_t k) {
        const IndexTriangle& t = fault.items[k];
        for (int32_t n : {t.a, t.b, t.c}) {
            if (n < 0 || n >= nodes.count)
                throw KVS::ERange();
        }
        *slot = TriangleRefs<const IntPoint3*>{{&nodes.items[t.a], &nodes.items[t.b], &nodes.items[t.c]}};
    });
}

} // namespace KVG
