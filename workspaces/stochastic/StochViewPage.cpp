/*
 * Shows the realisations of the last run and turns the controls beside the scene into scene state.
 * New results come in through TakeRealisations, which replaces the nodes and drawing arrays, picks
 * the current realisation and brings the chooser in line. Clicks and typed numbers change the
 * scene's flags, colour or current index and then ask for a repaint. The scene counts realisations
 * from 0 and the controls from 1, so each crossing adds or subtracts one.
 */
#include "workspaces/stochastic/StochViewPage.h"

#include <algorithm>

#include "ui/Dialog.h"
#include "ui/Pickers.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace {


constexpr KVW::ControlGeometry kChoice = KVW::Sized(70, 12, 2);
constexpr KVW::ControlGeometry kToggle = KVW::Sized(50, 14, 2);
constexpr KVW::ControlGeometry kButton = KVW::Sized(60, 14, 2);

} // namespace

// Members are built in the order the header declares them, not the order written here. scene_ must
// follow the containers it is given, sceneGroup_ must follow scene_ because it asks it for a check
// box, and spin_ and realisationGroup_ must follow number_.
StochViewPage::StochViewPage(StochModel& model)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sceneGroup_, &expectationGroup_, &realisationGroup_, &layerGroup_, KVW::RowBreak(), &scene_}),
      model_(model), scene_(model, realisations_, arrays_, expectation_),
      sceneGroup_(u"Сцена", 2, 2, 2, 2, 3, {&scene_.CubeCheckBox()}),
      expectationWireframe_(false, u"Каркас", kToggle, BS_PUSHLIKE | WS_DISABLED),
      expectationSurface_(false, u"Поверхность", kToggle, BS_PUSHLIKE | WS_DISABLED),
      expectationDisplay_(u"Оформление", kButton),
      expectationGroup_(u"Матожидание", 2, 2, 2, 2, 3,
                        {&expectationWireframe_, &expectationSurface_, &expectationDisplay_}),
      number_(KVW::EditForm::Int, u"№ вариации", KVW::Sized(40, 12, 2), KVW::Sized(45, 12, 2), WS_DISABLED),
      spin_(number_, 1, 1), numberRow_(0, 0, 0, 0, 1, {&number_, &spin_}), wireframe_(false, u"Каркас", kChoice), surface_(true, u"Поверхность", kChoice),
      levels_(false, u"Уровни", kChoice), display_(u"Оформление", kButton),
      realisationGroup_(u"Вариации", 2, 2, 2, 2, 3,
                        {&number_.Caption(), &numberRow_, KVW::RowBreak(), &wireframe_, &surface_, &levels_,
                         &display_}),
      modelLayers_(true, u"Модельные значения", KVW::Sized(90, 12, 2)),
      referenceLayers_(true, u"Опорные значения", KVW::Sized(90, 12, 2)),
      layerGroup_(u"Данные", 2, 2, 2, 2, 0, {&modelLayers_, KVW::RowBreak(), &referenceLayers_})
{
    for (KVW::CheckBox* b : {&wireframe_, &modelLayers_, &referenceLayers_})
        b->SetChangeHandler(KVS::Closure::CreateMember(this, &StochViewPage::OnSwitch));
    // Both boxes share a handler that ignores which one was clicked, so a click on either swaps
    // the pair.
    for (KVW::CheckBox* b : {&surface_, &levels_})
        b->SetChangeHandler(KVS::Closure::CreateMember(this, &StochViewPage::OnSurfaceOrLevels));
    expectationDisplay_.SetClickHandler(KVS::Closure::CreateMember(this, &StochViewPage::OnExpectationColour));
}

StochViewPage::~StochViewPage() { FreeContainer(realisations_); }

// Realisations taken before this point leave the controls alone, because UpdateChooser returns
// until the flag is set. The call at the end catches up with them.
void StochViewPage::OnInit(KVW::Dialog* dialog)
{
    TableLayout::OnInit(dialog);
    initialised_ = true;
    UpdateChooser();
}

void StochViewPage::UpdateChooser()
{
    if (!initialised_)
        return;
    const int32_t count = realisations_.count;
    // With no realisations the range is still 1..1 and the field shows 1, but disabled. With 5
    // realisations and current index 2 the range is 1..5 and the field shows 3.
    const int32_t top = std::max(count, 1);
    KVW::NumberEdit::BindIntRange(numberCheck_, number_, 1, top);
    numberCheck_.SetHandler(KVS::Closure::CreateMember(this, &StochViewPage::OnNumber));
    spin_.SetRange(1, top);
    const int32_t current = scene_.Current();
    number_.SetInt(current >= 0 ? current + 1 : 1);
    spin_.SetPos(current >= 0 ? current + 1 : 1);
    EnableWindow(number_.GetHandle(), count >= 1);
}

void StochViewPage::TakeRealisations(Realisations& realisations) noexcept
{
    std::vector<SurfaceArrays> none;
    TakeRealisations(realisations, none);
}

void StochViewPage::TakeRealisations(Realisations& realisations, std::vector<SurfaceArrays>& arrays) noexcept
{
    // This comes before the old nodes are freed and arrays_ changes, so the order of these steps
    // matters.
    scene_.ForgetArrays();
    FreeContainer(realisations_);
    // The assignment and the reset together hand the nodes over, leaving one owner to free them.
    realisations_ = realisations;
    realisations = {};
    arrays_.clear();
    // A partial set is not kept: 4 arrays for 5 realisations leave arrays_ empty.
    if (arrays.size() == static_cast<size_t>(realisations_.count))
        arrays_.swap(arrays);
    arrays.clear();
    // The number shown (1 before the first run) held to the new count.
    const int32_t shown = std::max(scene_.Current(), 0) + 1;
    // Index 6 with 5 new realisations gives shown 7, held to 5, so index 4. Index 2 stays 2. With
    // no realisations the result is -1, meaning none is current.
    scene_.SetCurrent(std::min(shown, realisations_.count) - 1);
    UpdateChooser();
}

void StochViewPage::ChooseRealisation(int32_t number)
{
    if (number < 1 || number > realisations_.count)
        return;
    scene_.SetCurrent(number - 1);
    Repaint();
}

// For 5 realisations, a typed 9 becomes 5 and a typed 0 becomes 1. With none, the number becomes 1
// and ChooseRealisation then ignores it.
void StochViewPage::OnNumber(KVW::EditBox* edit, bool valid)
{
    if (edit->IsInvalid())
        return;
    int32_t number = edit->IntValue();
    if (!valid) {
        // A number past the realisations would stay in the field while the
        // scene shows another: the field is held to the nearest one there is.
        number = std::clamp(number, 1, std::max(realisations_.count, 1));
        number_.SetInt(number);
        spin_.SetPos(number);
        number_.RepaintErase();
    }
    ChooseRealisation(number);
}

void StochViewPage::Repaint() { scene_.InvalidateIfVisible(); }

void StochViewPage::OnSwitch(KVW::CheckBox* box)
{
    // The handler flips the box itself, so the state for the flag has to be read after this call.
    ShowCheck(*box, !box->State());
    StochSceneFlags& f = scene_.Flags();
    const bool on = box->State();
    if (box == &wireframe_)
        f.realisationWireframe = on;
    else if (box == &modelLayers_)
        f.modelLayers = on;
    else if (box == &referenceLayers_)
        f.referenceLayers = on;
    Repaint();
}

// Both flags are inverted, so exactly one stays on only as long as they start out different. The
// boxes are then set from the flags, not the other way round.
void StochViewPage::ToggleSurfaceOrLevels()
{
    StochSceneFlags& f = scene_.Flags();
    f.realisationSurface = !f.realisationSurface;
    f.realisationLevels = !f.realisationLevels;
    ShowCheck(surface_, f.realisationSurface);
    ShowCheck(levels_, f.realisationLevels);
    Repaint();
}

void StochViewPage::OnExpectationColour(KVW::Dialog* dialog)
{
    // The dialog works on a copy, and the scene takes the colour only when the dialog is accepted.
    COLORREF colour = scene_.ExpectationColour();
    if (KVW::ChooseColorDialog(dialog, colour))
        scene_.ExpectationColour() = colour;
    Repaint();
}
