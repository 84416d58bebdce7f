// What the first-generation fault scenes hold besides their drawing: the
// faults digitised in the scene as vertical curtains of viewing rays with
// the exact geometry derived from them, and the fault networks of a
// workspace with the engine networks built for them on the current grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "engine_gen1/faults/TsroGridMetric.h"

namespace FaultScenes {

// A ray is {bottom, top}: where one viewing ray meets z = zmin and z = zmax
// of the scene box. A fault surface of a network is the same record: each
// segment two points, the flag 0 for a fault and 1 for a rift.
using Ray = KVG::FaultPointPair;

struct FaultSurface {
    std::vector<KVG::FaultPointPair> segments;
    uint8_t flag = 0;
    bool operator==(const FaultSurface& o) const
    {
        if (flag != o.flag || segments.size() != o.segments.size())
            return false;
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto &a = segments[i], &b = o.segments[i];
            if (a.first.x != b.first.x || a.first.y != b.first.y || a.first.z != b.first.z || a.second.x != b.second.x ||
                a.second.y != b.second.y || a.second.z != b.second.z)
                return false;
        }
        return true;
    }
};

struct DrawnFault {
    std::vector<Ray> rays;
    uint8_t flag = 0;
};

// One triangle of a drawn fault's pieces in fine units, with a flag per
// edge V0-V1, V1-V2, V2-V0 set where the edge bounds its group.
struct DisplayTriangle {
    KVG::IntPoint3 v[3];
    uint8_t outline[3];
    uint8_t spare;
};

struct DisplayFault {
    std::vector<DisplayTriangle> triangles;
    std::vector<KVS::IntPair> groups;
};

// The faults drawn in a scene and, per fault processed, its curtain
// triangles grouped into coplanar runs (surfaces), its exact triangles cut
// by the faults drawn before it (pieces) and their display triangles.
// The three derived lists always have one length, at most the fault count.
class FaultModel {
public:
    FaultModel() = default;
    FaultModel(const FaultModel&) = delete;
    FaultModel& operator=(const FaultModel&) = delete;
    ~FaultModel() { Clear(); }

    const std::vector<DrawnFault>& Faults() const noexcept { return faults_; }
    const std::vector<KVG::SourceFault>& Surfaces() const noexcept { return surfaces_; }
    const std::vector<KVG::TrimmedFault>& Pieces() const noexcept { return pieces_; }
    const std::vector<DisplayFault>& Display() const noexcept { return display_; }
    // Faults whose derived geometry is built.
    int32_t Processed() const noexcept { return static_cast<int32_t>(display_.size()); }

    // Appends a fault of flag 0 without updating (the fault tool's way).
    // KVS::EInternal for no ray.
    void Append(std::vector<Ray> rays);
    // Append, then Update; the new fault's index.
    int32_t AddFault(std::vector<Ray> rays, const KVG::TsroGridMetric& metric);
    // Brings the derived lists up to the fault list, fault by fault. A
    // failure passes on with the faults before the failing one complete and
    // nothing of the failing one kept.
    void Update(const KVG::TsroGridMetric& metric);
    // Removes the faults that Update could not process, so that a fault the
    // geometry refuses does not block the ones drawn after it.
    void DropUnprocessed() noexcept;
    // Update, then the whole network of the drawn faults cut by one another:
    // per fault its triangles in fine units with their groups (out replaced;
    // the caller frees each list).
    void BuildNetwork(const KVG::TsroGridMetric& metric, std::vector<KVG::SourceFault>& out);

    // Hands the faults over and empties the model.
    std::vector<DrawnFault> TakeFaults();
    void Clear() noexcept;

private:
    void TruncateDerived(size_t n) noexcept;

    std::vector<DrawnFault> faults_;
    std::vector<KVG::SourceFault> surfaces_;
    std::vector<KVG::TrimmedFault> pieces_;
    std::vector<DisplayFault> display_;
};

// The source fault (curtain triangles of the consecutive ray pairs, in
// fine units, grouped into coplanar runs) of one list of rays.
KVG::SourceFault CurtainSourceFault(const std::vector<Ray>& rays, const KVG::TsroGridMetric& metric);
// The display triangles of one exact fault: vertices as truncated quotients
// (KVG::EFineOverflow, KVS::EDivisionByZero), an edge flagged when no
// triangle of its group holds it reversed.
DisplayFault PieceDisplayTriangles(const KVG::TrimmedFault& piece);

// Drawn faults as the surfaces of a network (rays as segments, flags kept):
// what a workspace makes of the faults it takes over.
std::vector<FaultSurface> AsSurfaces(std::vector<DrawnFault>&& faults);

// One fault network of a workspace: its name and surfaces.
struct FaultNetworkItem {
    std::u16string name;
    std::vector<FaultSurface> surfaces;
};

// The fault networks of a workspace and the engine networks built for them
// on a grid: the second list is empty (dropped, after a grid change) or
// complete up to some index; Networks completes it.
class NetworkSource {
public:
    NetworkSource() = default;
    NetworkSource(const NetworkSource&) = delete;
    NetworkSource& operator=(const NetworkSource&) = delete;
    ~NetworkSource() { DropNetworks(); }

    const std::vector<FaultNetworkItem>& Items() const noexcept { return items_; }
    const KVS::Array<KVG::FaultNetworkEntry>& Entries() const noexcept { return entries_; }
    bool Built() const noexcept { return entries_.count == static_cast<int32_t>(items_.size()); }

    // Appends a network; builds its engine network when the list is
    // complete. Returns its index.
    int32_t Add(const KVG::TsroGridMetricHolder& metric, FaultNetworkItem item);
    // New name and surfaces for network `index`; its engine network rebuilt
    // on `metric` when it was built. KVS::ERange.
    void Replace(const KVG::TsroGridMetricHolder& metric, int32_t index, FaultNetworkItem item);
    // Removes network `index` with its engine network; KVS::ERange.
    int32_t RemoveAt(int32_t index);
    // Releases every engine network (last first): a grid change.
    void DropNetworks() noexcept;
    // Builds the missing engine networks on `metric`, in order, and returns
    // the list. What was built before keeps its metric.
    const KVS::Array<KVG::FaultNetworkEntry>& Networks(const KVG::TsroGridMetricHolder& metric);

private:
    void AppendEntry(const KVG::TsroGridMetricHolder& metric, const FaultNetworkItem& item);

    std::vector<FaultNetworkItem> items_;
    KVS::Array<KVG::FaultNetworkEntry> entries_;
};

// A new engine network of the surfaces on the metric.
KVG::FaultNetwork* BuildEngineNetwork(const KVG::TsroGridMetricHolder& metric,
                                      const std::vector<FaultSurface>& surfaces);

} // namespace FaultScenes
