/*
 * Builds the two pages of the workspace and carries a calculation from the panels to the view.
 * OnCalculate copies the box and faults into a job input, runs the engine on it and moves the
 * results into the scene page, which then switches on the fault space and repaints. The check
 * boxes and the scene's display flags are kept equal by the page. Faults are entered through a
 * pick in the scene that fills the fault list.
 */
#include "workspaces_extra/fracture/FractureWorkspace.h"

#include <algorithm>

#include <memory>

#include "base/Exceptions.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/fracture/FractureRun.h"

namespace Fracture {

namespace {

// The toggles show the page of their own; a click on the one down changes nothing.
class FractureCommandPanel final : public LinkCommandPanel {
public:
    FractureCommandPanel()
        : LinkCommandPanel({{u"Параметры куба", KVW::Sized(60, 30, 2, true), false},
                            {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                           kCalculateLink, kSaveLink, KVW::Sized(100, 30, 2, true))
    {
    }
};

} // namespace

// ---------------------------------------------------------------------------
// FractureScenePage

FractureScenePage::FractureScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain)
    : TableLayout(2, 2, 2, 2, 9, {&sourceFaults_, &faultSpace_, &gap_, KVW::RowBreak(), &scene_}),
      sourceFaults_(false, u"Исходные разломы", kViewCheck),
      faultSpace_(false, u"Пространство разломов", kViewCheck), scene_(faults, domain, results_)
{
    for (KVW::CheckBox* box : {&sourceFaults_, &faultSpace_})
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &FractureScenePage::OnBox));
}

// Sets the box and the scene's flag together, and does nothing when the box is already on. It
// doesn't repaint; OnCalculate does that afterwards, which also covers the early return, where new
// results must still be drawn.
void FractureScenePage::ShowComputed()
{
    if (faultSpace_.State())
        return;
    faultSpace_.SetState(true);
    faultSpace_.SetCheck(true);
    scene_.showFaultSpace = true;
}

// The handler flips the box itself, then copies both boxes into the scene's flags, so it needn't
// know which one was clicked.
void FractureScenePage::OnBox(KVW::CheckBox* box)
{
    box->SetState(!box->State());
    box->SetCheck(box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showFaultSpace = faultSpace_.State();
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// FractureWorkspace

FractureWorkspace::FractureWorkspace(FractureEngine engine)
    : WorkspaceWindow({&page0_, &scenePage_}, std::make_unique<FractureCommandPanel>(), u"calculate note"),
      engine_(engine), page0_(0, 0, 0, 0, 10, {&cube_.Group(), &faults_.Group()}),
      scenePage_(faults_.Faults(), cube_.Domain())
{
    faults_.CreateButton().SetClickHandler(KVS::Closure::CreateMember(this, &FractureWorkspace::OnCreateFault));
}

FractureWorkspace::~FractureWorkspace() = default;

bool FractureWorkspace::InitWorkspace(KVW::Window*)
{
    cube_.ShowAll();
    // Its pages alone make a window too small to work in: a size that shows
    // the scene and the fault list, as the other workspaces open at.
    RECT r{};
    // Each side is only ever raised: a window of 800 by 900 opens at 960 by 900, its top left
    // corner unmoved.
    if (GetWindowRect(GetHandle(), &r) && (r.right - r.left < kOpeningWidth || r.bottom - r.top < kOpeningHeight))
        MoveWindow(GetHandle(), r.left, r.top, std::max<int>(r.right - r.left, kOpeningWidth),
                   std::max<int>(r.bottom - r.top, kOpeningHeight), TRUE);
    return true;
}

void FractureWorkspace::OnCalculate()
{
    // The view page comes up before the job starts, so the result appears there without a further
    // click.
    SelectPage(1);
    RunEngineJob<FractureResults>(
        this, CalcFailureReport::UnlessAborted, [&] { return BuildJobInput(cube_.Domain(), faults_.Faults()); },
        engine_,
        [&](FractureJob& done) {
            // The results go into the page's own record, the one its scene was constructed with,
            // so the scene needs no new pointer. The job's moved-from record is then reset to a
            // plain empty one.
            scenePage_.Results() = std::move(done.Results());
            done.Results() = FractureResults{};
            scenePage_.ShowComputed();
            Scene().Repaint();
            return true;
        });
}

void FractureWorkspace::OnCreateFault(KVW::Dialog*)
{
    PickFaultInto(*this, Scene(), 1, faults_, 0);
}

} // namespace Fracture

// The workspace lives on this stack frame for the modal run, so its faults and results are gone on
// return. It uses the default engine, RunFracture.
bool Fracture::RunWorkspace(const WCHAR* title)
{
    FractureWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}
