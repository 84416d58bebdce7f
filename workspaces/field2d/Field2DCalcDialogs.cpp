/*
 * Runs a flat or rifted 2D field task on the dialog's worker and closes the dialog with the task's
 * result. RunTask sends the assembled input to the task, takes the outcome's arrays into outcome_
 * and passes the job's code through AfterJob, which prepares the outcome for storing when a
 * document is set. The abort button's state links the two sides: the message loop sets it, and
 * Tick and the preparation follow it. Input, thread limit and document have to be set before the
 * run starts, and Finish keeps the exit code for the caller.
 */
#include "workspaces/field2d/Field2DCalcDialogs.h"

#include "jobs/CalcJob.h"
#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/JobInterfaces.h"

namespace {

using CalcJob::Check;

// How often the dialog looks at the worker once "Прервать" was pressed.
constexpr UINT kAbortPollMs = 50;

template <class Task>
void AddProperties(Task* task, Field2DTaskInput& input)
{
    // Two passes hand over the deterministic records first and the stochastic ones after them,
    // each kind in record order. Records D, S, D are added as first, third, second; the outcome
    // likewise keeps separate arrays for the two kinds, which storing later walks in slot order.
    for (int32_t k = 0; k < input.propertyCount; ++k) {
        PropertyTaskRecord& r = input.properties[k];
        if (!r.stochastic)
            Check(task->AddDeterminedProperty(&r.deterministic, r.cellsMul, r.reliefAnizotropy));
    }
    for (int32_t k = 0; k < input.propertyCount; ++k) {
        PropertyTaskRecord& r = input.properties[k];
        if (r.stochastic)
            Check(task->AddStochasticProperty(&r.random, r.cellsMul, r.reliefAnizotropy));
    }
}

} // namespace

template <class Preparation>
HRESULT Field2DCalcDialog::AfterJob(HRESULT job, Preparation&& prepare)
{
    // A failed job has nothing to prepare, and without a document there is nothing to prepare for,
    // so the job's code goes back as it is.
    if (job < 0 || !model_)
        return job;
    const auto aborted = [this] { return AbortWanted(); };
    // An abort is thrown inside the guarded call, so it comes out as a failure code in the same
    // way as an exception of the preparation itself.
    const HRESULT prepared = KVS::GuardedCall([&] {
        if (!prepare(*model_, aborted))
            throw GTSR::Exeptions::EAborted();
    });
    // On success the job's own code is returned rather than that of the preparation, which keeps a
    // positive success code intact.
    return prepared < 0 ? prepared : job;
}

Field2DCalcDialog::Field2DCalcDialog()
    : CalcDialog(40, 40, 40, 40, 3, {&mainGroup_, &slotGroup_, &time_, &abort_}),
      mainBar_(this, KVW::Sized(220, kCalcBarHeight, 2, true)),
      mainGroup_(u"Вычисление скалярного поля", 2, 2, 2, 2, 3, {&mainBar_}),
      slotBar0_(this, KVW::Sized(220, kCalcBarHeight, 2, true)),
      slotBar1_(this, KVW::Sized(220, kCalcBarHeight, 2, true)), slotBar2_(this, KVW::Sized(220, kCalcBarHeight, 2, true)),
      slotGroup_(u"Вычисление анизотропных атрибутов поля", 2, 2, 2, 2, 3,
                 {&slotBar0_, &slotBar1_, &slotBar2_}),
      time_(u"", KVW::Sized(220, 12, 2, true)), abort_(false, u"Прервать", KVW::Sized(80, 24, 2, true), BS_PUSHLIKE)
{
    abort_.SetChangeHandler(KVS::Closure::CreateMember(this, &Field2DCalcDialog::OnAbortClicked));
}

Field2DCalcDialog::~Field2DCalcDialog() { StopWorker(); }

void Field2DCalcDialog::OnAbortClicked(KVW::CheckBox* box)
{
    // The state is forced on and the box disabled, so a second press cannot take the abort back;
    // Tick reports this state.
    box->SetState(true);
    box->SetCheck(true);
    box->Enable(false);
    if (!HasWorker())
        return;
    // The worker is told at once and looked at often from now on, so that
    // the dialog closes as soon as the job has stopped rather than up to a
    // tick later on each side.
    SetTimer(GetHandle(), 0, kAbortPollMs, nullptr);
    // Sent, not posted, so the window handles it within this call and the first look does not wait
    // for the 50 ms to pass.
    SendMessageW(GetHandle(), WM_TIMER, 0, 0);
}

bool Field2DCalcDialog::Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run)
{
    // The dialog makes a single run; a later run number is declined.
    if (run != 0)
        return false;
    KVS::Append(bars, &mainBar_);
    for (int32_t k = 0; k < input_.propertyCount; ++k) {
        // The bars after the main one follow the order of the property records, while the record's
        // slot picks the bar. Records for slots 2 and 0 give main, slotBar2_, slotBar0_; a slot
        // out of range adds none.
        const int32_t slot = input_.properties[k].slot;
        CalcProgressBar* slotBars[] = {&slotBar0_, &slotBar1_, &slotBar2_};
        if (slot >= 0 && slot < Field2DModel::kSlotCount)
            KVS::Append(bars, slotBars[slot]);
    }
    *timeLabel = &time_;
    return true;
}

void Field2DCalcDialog::Finish(uint64_t, HRESULT exitCode)
{
    // Stored before closing, so ExitCode is valid once the modal run has returned.
    exitCode_ = exitCode;
    if (exitCode < 0)
        CalcDialog::OnCancel();
    else
        OnOK();
}

void Field2DCalcDialog::OnCancel()
{
    // While a worker exists the dialog stays open and just asks for the abort, once; Finish closes
    // it when the job has ended.
    if (HasWorker()) {
        if (!abort_.State())
            OnAbortClicked(&abort_);
        return;
    }
    CalcDialog::OnCancel();
}

HRESULT FlatFieldCalcDialog::RunTask(uint64_t)
{
    const CalcJob::ServerTask<IBSFlatField2DTaskF, IBSFlatField2DOutcomeF> kind{
        CLSID_CoBSFlatField2DTaskF, IID_IBSFlatField2DTaskF, IID_IBSFlatField2DOutcomeF};
    const HRESULT job = CalcJob::Run(
        kind,
        [this](IBSFlatField2DTaskF* task) {
            Check(task->SetParameters(input_.basePower, &input_.flat, input_.cellsMul, threadLimit_));
            AddProperties(task, input_);
        },
        [this](IBSFlatField2DOutcomeF* out) {
            FlatOutcome& o = outcome_;
            GridGeometryT<float>& g = o.geometry;
            // The call delivers the origin in its own pair type, so the coordinates are copied
            // over one by one.
            RealPairT<float> origin{};
            g.cellRatio = input_.cellsMul;
            Check(out->GetGridGeometry(&origin, &g.step, &g.angle, &g.low, &g.high, &g.cellRatio));
            g.origin.x = origin.x;
            g.origin.y = origin.y;
            // The arrays go straight into outcome_, whose destructor frees them, so those taken
            // before a failure still have an owner.
            Check(out->TakeGridValues(&o.grid));
            Check(out->TakeValueLayerFits(&o.valueFits));
            Check(out->TakeNormalLayerFits(&o.normalFits));
            Check(out->TakeNormalLayerNormals(&o.normalVectors));
            Check(out->TakePropertyNodes(&o.detNodes));
            Check(out->TakePropertyValues(&o.detValues));
            Check(out->TakeStochasticPropertyNodes(&o.stochNodes));
            Check(out->TakeStochasticPropertyValues(&o.stochValues));
        },
        this);
    return AfterJob(job, [this](const Field2DModel& model, const auto& aborted) {
        // True here means only that no abort came. An outcome that does not match the document
        // skips the preparation, stays marked as unprepared and keeps the job's own code.
        return !FlatOutcomeFits(outcome_, model) || PrepareFlatResults(outcome_, model, aborted);
    });
}

HRESULT RiftFieldCalcDialog::RunTask(uint64_t)
{
    const CalcJob::ServerTask<IBSRiftField2DTaskF, IBSRiftField2DOutcomeF> kind{
        CLSID_CoBSRiftField2DTaskF, IID_IBSRiftField2DTaskF, IID_IBSRiftField2DOutcomeF};
    const HRESULT job = CalcJob::Run(
        kind,
        [this](IBSRiftField2DTaskF* task) {
            Check(task->SetParameters(input_.basePower, &input_.rift, input_.cellsMul, threadLimit_));
            ResamplingParametersF block{};
            for (int i = 0; i < 6; ++i)
                block.item[i] = input_.resampling[i];
            Check(task->SetResamplingParameters(&block, input_.resamplingSwitch));
            AddProperties(task, input_);
        },
        [this](IBSRiftField2DOutcomeF* out) {
            RiftOutcome& o = outcome_;
            // Triangles and mesh are both asked for; storing uses the triangles if there are some
            // and the mesh otherwise. The attribute arrays below come in the same two forms.
            Check(out->TakeReliefTriangles(&o.triangles));
            Check(out->TakeTriangleMesh(&o.mesh));
            Check(out->TakeValueLayerFits(&o.valueFits));
            Check(out->TakeNormalLayerFits(&o.normalFits));
            Check(out->TakeNormalLayerNormals(&o.normalVectors));
            Check(out->TakePropertyTriangles(&o.detTriangles));
            Check(out->TakePropertyTriangleValues(&o.detTriangleValues));
            Check(out->TakeStochasticPropertyTriangles(&o.stochTriangles));
            Check(out->TakeStochasticPropertyTriangleValues(&o.stochTriangleValues));
            Check(out->TakePropertyMeshes(&o.detMeshes));
            Check(out->TakePropertyMeshValues(&o.detMeshValues));
            Check(out->TakeStochasticPropertyMeshes(&o.stochMeshes));
            Check(out->TakeStochasticPropertyMeshValues(&o.stochMeshValues));
        },
        this);
    return AfterJob(job, [this](const Field2DModel& model, const auto& aborted) {
        return !RiftOutcomeFits(outcome_, model) || PrepareRiftResults(outcome_, model, aborted);
    });
}
