#include "workspaces/package/PackageCalc.h"

#include "app/CalcJob.h"
#include "base/Exceptions.h"
#include "base/Held.h"
#include "interfaces/JobInterfaces.h"
#include "platform/com/Com.h"
#include "workspaces/display/FillLevels.h"

namespace Package {

namespace {

using CalcJob::Check;

constexpr int32_t kDefaultLevelCount = 10;

} // namespace

// ---------------------------------------------------------------------------

PackageCalcDialog::PackageCalcDialog(RiftPackageInputF& input, const CalcRequest& request, const CellsInfo& cells)
    : request_(request)
{
    RiftPackageInputF::MoveConstruct(&input_, &input);
    // Counted now: the task takes the members away.
    expected_ = CountExpectedOutputs(input_.rootPackage, request_.resamplingSwitch > 0.0f);
    results_.cells = cells;
}

PackageCalcDialog::~PackageCalcDialog()
{
    StopWorker();
    RiftPackageInputF::DestroyMembers(&input_);
}

HRESULT PackageCalcDialog::RunTask(uint64_t)
{
    return CalcJob::InApartment([this] {
        Held<IRemoteJobControl> control;
        Check(CalcJob::ConnectJobControl(control.Out()));
        Held<IBSRiftPackageLDTaskF> task;
        Check(CoCreateInstance(CLSID_CoBSRiftPackageLDTaskF, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IBSRiftPackageLDTaskF, task.Out()));
        Check(task.p->SetParameters(request_.mode, &input_, request_.cellRatio, request_.threadLimit));
        Check(task.p->SetResamplingParameters(&request_.resampling, request_.resamplingSwitch));
        Held<IUnknown> outcome;
        outcome.p = CalcJob::RunJob(control.p, task.p, this);
        Held<IBSRiftPackageLDOutcomeF> lists;
        Check(outcome.p->QueryInterface(IID_IBSRiftPackageLDOutcomeF, lists.Out()));
        KVS::DynArray<SurfaceMesh> meshes{};
        const HRESULT took = lists.p->TakeSurfaceMeshes(&meshes);
        results_.TakeMeshes(meshes);
        Check(took);
        KVS::DynArray<CellGrid> grids{};
        const HRESULT tookGrids = lists.p->TakeInterlayerGrids(&grids);
        results_.TakeGrids(grids);
        Check(tookGrids);
        // Lists from another process are used only when they are what the
        // record asked for.
        if (!results_.Matches(expected_)) {
            results_.Clear();
            throw KVS::EInternal();
        }
    });
}

// ---------------------------------------------------------------------------

bool RunCalculation(KVW::Window* owner, RiftPackageInputF& input, const CalcRequest& request, const CellsInfo& cells,
                    PackageResults& results, FieldDecoration& decoration)
{
    HRESULT failure = E_FAIL;
    try {
        PackageCalcDialog dialog(input, request, cells);
        if (dialog.RunModal(u"Вычисление !!!", owner)) {
            results.TakeFrom(dialog.Results());
            if (decoration.fillLevels.count == 0)
                InitFillLevels(decoration, cells.minValue, cells.maxValue, kDefaultLevelCount);
            return true;
        }
        failure = dialog.ExitCode();
    } catch (...) {
        failure = CalcJob::CurrentExceptionCode();
    }
    ShowCalcFailure(owner ? owner->GetHandle() : nullptr, failure < 0 ? failure : E_FAIL);
    return false;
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
        ShowCalcFailure(owner ? owner->GetHandle() : nullptr, CalcJob::CurrentExceptionCode());
        return false;
    }
    const bool done = RunCalculation(owner, input, MakeCalcRequest(cells, rifts, threadLimit), cells, results,
                                     decoration);
    RiftPackageInputF::DestroyMembers(&input);
    return done;
}

} // namespace Package
