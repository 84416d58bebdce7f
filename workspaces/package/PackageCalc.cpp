/*
 * Runs the package task on a worker behind a modal dialog and hands the results over on success.
 * Calculate builds the input record, RunCalculation opens the dialog, and the dialog takes the
 * record over, feeds the task, then collects and checks the lists that come back. The caller's
 * results and decoration are touched only after a successful end, so a failure or an abort leaves
 * both as they were.
 */
#include "workspaces/package/PackageCalc.h"

#include <memory>

#include "jobs/CalcJob.h"
#include "jobs/CalcReport.h"
#include "base/Exceptions.h"
#include "base/Held.h"
#include "engine/spline/EngineExceptions.h"
#include "interfaces/JobInterfaces.h"
#include "workspaces/display/FillLevels.h"

namespace Package {

namespace {

using CalcJob::Check;

constexpr int32_t kDefaultLevelCount = 10;
// An abort through "Прервать" is the user's own doing: nothing is said of it.
constexpr CalcFailureReport kPackageFailureReport = CalcFailureReport::UnlessAborted;

} // namespace

// ---------------------------------------------------------------------------

PackageCalcDialog::PackageCalcDialog(RiftPackageInputF& input, const CalcRequest& request, const CellsInfo& cells)
    : request_(request)
{
    // Ownership of the arrays moves here; the caller's record stays valid but empty.
    RiftPackageInputF::MoveConstruct(&input_, &input);
    // Counted now: the task takes the members away.
    expected_ = CountExpectedOutputs(input_.rootPackage, request_.resamplingSwitch > 0.0f);
    results_.cells = cells;
}

PackageCalcDialog::~PackageCalcDialog()
{
    // The worker reads input_, so it has to end before the members are destroyed.
    StopWorker();
    RiftPackageInputF::DestroyMembers(&input_);
}

HRESULT PackageCalcDialog::RunTask(uint64_t)
{
    const CalcJob::ServerTask<IBSRiftPackageLDTaskF, IBSRiftPackageLDOutcomeF> kind{
        CLSID_CoBSRiftPackageLDTaskF, IID_IBSRiftPackageLDTaskF, IID_IBSRiftPackageLDOutcomeF};
    return CalcJob::Run(
        kind,
        [this](IBSRiftPackageLDTaskF* task) {
            Check(task->SetParameters(request_.mode, &input_, request_.cellRatio, request_.threadLimit));
            Check(task->SetResamplingParameters(&request_.resampling, request_.resamplingSwitch));
        },
        [this](IBSRiftPackageLDOutcomeF* lists) {
            KVS::DynArray<SurfaceMesh> meshes{};
            const HRESULT took = lists->TakeSurfaceMeshes(&meshes);
            // The meshes are taken over before the return code is checked: Check throws on
            // failure, and whatever was delivered must have an owner by then. The grids below
            // follow the same order.
            results_.TakeMeshes(meshes);
            Check(took);
            KVS::DynArray<CellGrid> grids{};
            const HRESULT tookGrids = lists->TakeInterlayerGrids(&grids);
            results_.TakeGrids(grids);
            Check(tookGrids);
            // Lists from another process are used only when they are what the
            // record asked for.
            if (!results_.Matches(expected_)) {
                // Cleared before the throw, so that no mismatched lists stay behind in the dialog.
                results_.Clear();
                throw KVS::EInternal();
            }
            // Made here, so that the message loop only moves them in with
            // the lists; "Прервать" meanwhile stores nothing.
            if (!results_.PrepareDrawing([this] { return AbortWanted(); }))
                throw GTSR::Exeptions::EAborted();
        },
        this);
}

// ---------------------------------------------------------------------------

bool RunCalculation(KVW::Window* owner, RiftPackageInputF& input, const CalcRequest& request, const CellsInfo& cells,
                    PackageResults& results, FieldDecoration& decoration)
{
    return ::RunCalculation(
        owner, kPackageFailureReport, [&] { return std::make_unique<PackageCalcDialog>(input, request, cells); },
        [&](PackageCalcDialog& dialog) {
            results.TakeFrom(dialog.Results());
            // Levels the user already has are kept; the default ten are made just for a decoration
            // without any.
            if (decoration.fillLevels.count == 0)
                InitFillLevels(decoration, cells.minValue, cells.maxValue, kDefaultLevelCount);
            return true;
        });
}

bool Calculate(KVW::Window* owner, const CellsInfo& cells, const NestedPackage& root, const RiftSettings& rifts,
               const TemplateStore& store, bool useAvx, int32_t threadLimit, PackageResults& results,
               FieldDecoration& decoration)
{
    RiftPackageInputF input{};
    try {
        BuildTaskInput(cells, root, RiftsOf(rifts.rifts), store, BuildOptions{useAvx}, input);
    } catch (...) {
        // Nothing was built that outlives the throw; the document stays.
        ReportCalcFailure(owner ? owner->GetHandle() : nullptr, KVS::CurrentExceptionCode(), kPackageFailureReport);
        return false;
    }
    const bool done = RunCalculation(owner, input, MakeCalcRequest(cells, rifts, threadLimit), cells, results,
                                     decoration);
    // Normally empty by now, because the dialog moved the arrays out; destroying an emptied record
    // does no harm and covers the case where no dialog took it.
    RiftPackageInputF::DestroyMembers(&input);
    return done;
}

} // namespace Package
