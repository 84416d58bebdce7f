// "Вычислить" of the package workspace: the rifted package task run through
// the job-control server in a modal dialog with one bar, the elapsed time
// and "Прервать". A successful run replaces the workspace's results; a
// failed or aborted one leaves results, levels and scene as they were.
#pragma once

#include <cstdint>
#include <vector>

#include "jobs/CalcDialog.h"
#include "interfaces/ComInterfaces.h"
#include "workspaces/core/Rifts.h"
#include "workspaces/package/PackageModel.h"
#include "workspaces/package/PackageResults.h"

namespace Package {

// What the task takes besides the record.
struct CalcRequest {
    int32_t mode = 2;      // the spline order: 2 quadratic, 3 cubic
    int32_t cellRatio = 4; // the grid multiplier
    int32_t threadLimit = 4;
    ResamplingParametersF resampling{};
    float resamplingSwitch = 0.0f; // above 0: the interlayers are sampled
};

// From the grid, the adaptive-grid settings (the switch is calcEps when
// they are in use, else 0) and the solver page's thread limit.
CalcRequest MakeCalcRequest(const CellsInfo& cells, const RiftSettings& adoption, int32_t threadLimit);

// The record's rifts from the rift page's list, in list order.
std::vector<Rift> RiftsOf(const RiftList& list);

class PackageCalcDialog : public AbortableCalcDialog {
public:
    // Takes the record's arrays (the caller's record is left empty).
    // `cells`: the grid the record was built from.
    PackageCalcDialog(RiftPackageInputF& input, const CalcRequest& request, const CellsInfo& cells);
    ~PackageCalcDialog() override;

    // Creates the job control and the task, runs the job, takes the meshes
    // and the grids and checks them against the record; on the worker.
    HRESULT RunTask(uint64_t run) override;

    // After a successful end.
    PackageResults& Results() noexcept { return results_; }
    const ExpectedOutputs& Expected() const noexcept { return expected_; }

private:
    RiftPackageInputF input_{};
    CalcRequest request_;
    ExpectedOutputs expected_;
    PackageResults results_;
};

// Runs the dialog over `owner` under "Вычисление !!!". On success the new
// results replace `results`; when the decoration has no fill levels, ten are
// made over the value range of `cells`; true. Otherwise "Ошибка
// вычисления." (nothing for an abort) and false. `input` is left empty.
bool RunCalculation(KVW::Window* owner, RiftPackageInputF& input, const CalcRequest& request, const CellsInfo& cells,
                    PackageResults& results, FieldDecoration& decoration);

// The whole calculation from the document: the record is assembled first; a
// document the record cannot be built from is shown as a failed
// calculation, and the window and the document stay.
bool Calculate(KVW::Window* owner, const CellsInfo& cells, const NestedPackage& root, const RiftSettings& rifts,
               const TemplateStore& store, bool useAvx, int32_t threadLimit, PackageResults& results,
               FieldDecoration& decoration);

} // namespace Package
