// The result of a package build: a tree that mirrors the input's package
// tree, one node per package with one entry per member in input order.
// Surface members carry their fitted field (a rift field context over the
// node's window with its coefficients), interlayer members the volume
// between their two surfaces, nested packages their own node; an entry
// whose member produced nothing is {0, null}.
//
// Every part of one build shares the rift geometry (metric, cell entries,
// entry ranges) by plain reference counts, so a tree and its copies stay on
// one thread.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/rift/RiftFieldContext.h"

template <int K, class Real>
using PackageSurfaceResultT = RiftFieldContextT<K, Real>;

// Rows of coefficients shared by reference count: rowCount rows of
// rowLength values, row r at values + r rowLength.
template <class Real>
struct SharedRowTable {
    int64_t refCount;
    int32_t rowCount;
    int32_t rowLength;
    Real* values;

    // A table of zeroed rows with one reference; KVS::ERange for a negative
    // size, KVS::EOverflow, KVS::EOutOfMemory.
    static SharedRowTable* Create(int32_t rowCount, int32_t rowLength);
    static SharedRowTable* Acquire(SharedRowTable* table) noexcept
    {
        if (table)
            ++table->refCount;
        return table;
    }
    static void Release(SharedRowTable* table) noexcept;
    Real* Row(int32_t r) const noexcept { return values + int64_t(r) * rowLength; }
};

// The volume between two solved surfaces of one window: a field context
// sharing the geometry of the surface before it (its numbering, not its
// coefficients) and three rows across the layer (row 0 the surface after
// it, row 2 the surface before it).
template <int K, class Real>
struct PackageInterlayerResultT : NotCopied {
    RiftFieldContextT<K, Real> context;
    SharedRowTable<Real>* rows = nullptr;

    PackageInterlayerResultT() = default;
    ~PackageInterlayerResultT() { SharedRowTable<Real>::Release(rows); }

    // KVS::EParam for surfaces of different coefficient counts;
    // KVS::EOutOfMemory.
    static PackageInterlayerResultT* Create(const PackageSurfaceResultT<K, Real>& before,
                                            const PackageSurfaceResultT<K, Real>& after);
    // Shares the geometry and the rows.
    PackageInterlayerResultT* Clone() const;
};

struct PackageMemberResult {
    int32_t kind; // kPackageMemberSurface, kPackageMemberInterlayer, kPackageMemberNested or 0
    void* result;
};

// One package level: the shared geometry (context.geometry; its numbering
// and store are not used), the cell window and the member entries.
template <int K, class Real>
struct PackageNodeT : NotCopied {
    RiftFieldContextT<K, Real> context;
    CellPair lo{}, hi{};
    KVS::DynArray<PackageMemberResult> members{};

    PackageNodeT() = default;
    ~PackageNodeT() { Destroy(); }

    // Releases every member (last first), the list and the geometry.
    void Destroy() noexcept;
    // A new node sharing this node's geometry and window, without members.
    PackageNodeT* CreateChild() const;
    // A new surface result over the node's window, every coefficient 0.
    PackageSurfaceResultT<K, Real>* CreateSurface() const;
    // Makes `to` a copy of this tree (shared geometry and interlayer rows,
    // copied coefficients); what `to` held is destroyed first, and it is
    // left empty on a failure. KVS::EInternal for an entry of another kind
    // that holds a result; KVS::EOutOfMemory.
    void CopyTo(PackageNodeT& to) const;
    PackageNodeT* Clone() const;
};

// Frees the result of one entry by kind and leaves it {kind, null}; an
// entry without a result is left alone.
template <int K, class Real>
void ReleasePackageMember(PackageMemberResult& entry) noexcept;

// Copies entries [start, end) into `to` (appended) by kind; on a failure
// the entries already copied are released and removed.
template <int K, class Real>
void ClonePackageEntries(const KVS::DynArray<PackageMemberResult>& from, int32_t start, int32_t end,
                         KVS::DynArray<PackageMemberResult>& to);

template <int K, class Real>
PackageSurfaceResultT<K, Real>* ClonePackageSurface(const PackageSurfaceResultT<K, Real>& surface);

using PackageNode = PackageNodeT<3, float>;
using PackageNodeD = PackageNodeT<3, double>;
using PackageNodeCubic = PackageNodeT<4, float>;
using PackageNodeCubicD = PackageNodeT<4, double>;
