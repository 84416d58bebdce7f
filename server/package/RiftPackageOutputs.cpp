/*
 * Turns a fitted package tree into the two flat lists an outcome carries. A collector walks the
 * tree recursively, meshes the surfaces, samples the interlayers when the task asks for it, and
 * appends what it gets to its own lists. Each new element waits in a holder that frees it if a
 * later step throws, and the collector frees its lists in the same way. The results are touched
 * once the whole walk has succeeded, by passing on pointers, not by copying elements.
 */
#include "server/package/RiftPackageOutputs.h"

#include <cstring>

#include "engine/package/InterlayerSampling.h"
#include "server/rift2d/RiftOutputs.h"

namespace {

// The engine's cell records carry the outcome's layout.
static_assert(sizeof(InterlayerCellRecord<float>) == sizeof(PackageCellT<float>));
static_assert(sizeof(InterlayerCellRecord<double>) == sizeof(PackageCellT<double>));

// The sampled table as the outcome's three-level grid.
template <class Real>
PackageCellGridT<Real> CellGridOf(const InterlayerCellTable<Real>& table)
{
    // An empty table in any dimension gives a zeroed grid with null tables, so nothing is
    // allocated for it.
    PackageCellGridT<Real> grid{};
    if (table.levels <= 0 || table.rows <= 0 || table.cols <= 0)
        return grid;
    grid.tables = AllocTable3D<PackageCellT<Real>>(table.levels, table.rows, table.cols);
    grid.d0 = table.levels;
    grid.d1 = table.rows;
    grid.d2 = table.cols;
    // One row is copied per call, as raw bytes, which relies on both record types having the same
    // layout. A table of 4 levels, 4 rows and 6 columns takes 16 copies of 6 cells.
    for (int32_t l = 0; l < table.levels; ++l)
        for (int32_t p = 0; p < table.rows; ++p)
            std::memcpy(static_cast<void*>(grid.tables[l][p]), &table.At(l, p, 0),
                        size_t(table.cols) * sizeof(PackageCellT<Real>));
    return grid;
}

// An element on its way into a list: freed unless the list took it.
template <class T>
struct Pending {
    T item{};
    ~Pending() { FreeContainer(item); }
    void MoveInto(KVS::DynArray<T>& list)
    {
        // The append comes first: if it throws, the item is still held here and the destructor
        // frees it. Clearing it afterwards keeps the destructor from freeing what the list now
        // owns.
        KVS::Append(list, item);
        item = T{};
    }
};

// Frees through an array view of the elements in use, then empties the list so that a second call
// finds nothing to free.
template <class T>
void FreeList(KVS::DynArray<T>& list) noexcept
{
    KVS::Array<T> held{list.items, list.count};
    FreeContainer(held);
    list = {};
}

template <int K, class Real>
struct PackageCollector {
    const RiftPackageTaskDataOf<Real>& task;
    KVS::DynArray<PackageSurfaceMeshT<Real>> meshes{};
    KVS::DynArray<PackageCellGridT<Real>> grids{};

    ~PackageCollector()
    {
        FreeList(meshes);
        FreeList(grids);
    }

    // Depth-first member order; entries without a result are skipped.
    void Walk(const PackageNodeT<K, Real>& node)
    {
        for (const PackageMemberResult& entry : node.members) {
            if (!entry.result)
                continue;
            switch (entry.kind) {
            case kPackageMemberSurface: {
                Pending<PackageSurfaceMeshT<Real>> mesh;
                RiftReliefTriangles<K, Real>(*static_cast<const PackageSurfaceResultT<K, Real>*>(entry.result),
                                          task.cellRatio, mesh.item);
                mesh.MoveInto(meshes);
                break;
            }
            case kPackageMemberInterlayer: {
                // Written as a negated comparison so that a NaN switch skips the sampling just as
                // 0 and -1 do, while 0.001 lets it run.
                if (!(task.resamplingSwitch > 0))
                    break;
                MeshAdoptionParameters<Real> parameters;
                for (int k = 0; k < 6; ++k)
                    parameters.item[k] = task.resampling.item[k];
                InterlayerCellTable<Real> table;
                SampleInterlayer<K, Real>(*static_cast<const PackageInterlayerResultT<K, Real>*>(entry.result),
                                          table, kInterlayerLevels, task.cellRatio, parameters,
                                          task.resamplingSwitch);
                Pending<PackageCellGridT<Real>> grid;
                grid.item = CellGridOf(table);
                grid.MoveInto(grids);
                break;
            }
            // The nested package's outputs land in the same lists, between those of the members
            // before and after it.
            case kPackageMemberNested:
                Walk(*static_cast<const PackageNodeT<K, Real>*>(entry.result));
                break;
            default:
                break;
            }
        }
    }

    // Hands both lists to the results.
    void MoveInto(RiftPackageOutcomeDataT<Real>& results) noexcept
    {
        // The capacities travel along because the client gets growable lists back. The collector's
        // lists are then cleared, or its destructor would free what the results own.
        results.surfaceMeshes = KVS::Array<PackageSurfaceMeshT<Real>>{meshes.items, meshes.count};
        results.surfaceMeshCapacity = meshes.capacity;
        results.interlayerGrids = KVS::Array<PackageCellGridT<Real>>{grids.items, grids.count};
        results.interlayerGridCapacity = grids.capacity;
        meshes = {};
        grids = {};
    }

    static constexpr int32_t kInterlayerLevels = 4;
};

} // namespace

template <int K, class Real>
void CollectPackageOutputs(const PackageNodeT<K, Real>& root, const RiftPackageTaskDataOf<Real>& task,
                           RiftPackageOutcomeDataT<Real>& results)
{
    PackageCollector<K, Real> collector{task};
    // The walk can throw, so it runs before the results are changed: on failure they keep what
    // they held and the collector frees its partial lists. The old contents must be freed before
    // the hand-over, which overwrites their pointers.
    collector.Walk(root);
    DestroyRiftPackageOutcomeData(results);
    collector.MoveInto(results);
}

template void CollectPackageOutputs<3, float>(const PackageNodeT<3, float>&, const RiftPackageTaskDataF&,
                                              RiftPackageOutcomeDataF&);
template void CollectPackageOutputs<3, double>(const PackageNodeT<3, double>&, const RiftPackageTaskDataD&,
                                               RiftPackageOutcomeDataD&);
template void CollectPackageOutputs<4, float>(const PackageNodeT<4, float>&, const RiftPackageTaskDataF&,
                                              RiftPackageOutcomeDataF&);
template void CollectPackageOutputs<4, double>(const PackageNodeT<4, double>&, const RiftPackageTaskDataD&,
                                               RiftPackageOutcomeDataD&);
