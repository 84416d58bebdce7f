/*
 * Connects the controls of the scene page with the display settings that the scene reads. The
 * handlers of the mode boxes, the level number and the design button bring display_ up to date and
 * then ask for a repaint; the scene holds references to display_ and results_, so nothing has to
 * be passed to it. SetLevelRange fits the level number to a new count, both after a calculation
 * and after the level dialog.
 */
#include "workspaces/volume/Field3dScenePage.h"

#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces/volume/Field3dDialogs.h"

namespace Field3d {

Field3dScenePage::Field3dScenePage(KVW::Window& owner, const CubeParams& cube)
    : TableLayout(2, 2, 2, 2, 9, {&sceneGroup_, &model_, &sceneSpacer_, KVW::RowBreak(), &scene_}),
      owner_(owner), cube_(cube), display_{}, scene_(cube, results_, display_),
      sceneGroup_(u"Сцена", 2, 2, 2, 2, 3, {&scene_.GridCheckBox()}),
      volumeMode_(true, u"Объем", KVW::Sized(80, 16, 2)), surfacesMode_(false, u"Изоповерхности", KVW::Sized(80, 16, 2)),
      levelMode_(false, u"Уровнь", KVW::Sized(80, 16, 2)),
      levelNumber_(KVW::EditForm::Int, u"", KVW::Sized(40, 12, 2), KVW::Sized(0, 12, 0)),
      levelSpin_(levelNumber_, 1, Levels::kInitialCount),
      levelValue_(KVW::EditForm::Float, u"", KVW::Sized(60, 12, 2), KVW::Sized(0, 12, 0)),
      design_(u"Оформление", KVW::Sized(60, 12, 2)),
      model_(u"Модель", 2, 2, 2, 2, 0,
             {&volumeMode_, KVW::RowBreak(), &surfacesMode_, KVW::RowBreak(), &levelMode_, KVW::RowBreak(),
              &levelNumber_, &levelSpin_, KVW::RowBreak(), &levelValue_, KVW::RowBreak(), &design_})
{
    // The value range is read here once; nothing in this class rebuilds the list when the cube
    // page's range changes later.
    display_.levels =
        Levels::Generate(Levels::kInitialCount, cube.vmin, cube.vmax, display_.colourMin, display_.colourMax);
    levelNumber_.SetInt(1);
    KVW::NumberEdit::BindIntRange(levelRange_, levelNumber_, 1, Levels::kInitialCount);
    levelRange_.SetHandler(KVS::Closure::CreateMember(this, &Field3dScenePage::OnLevelChanged));
    for (KVW::CheckBox* m : {&volumeMode_, &surfacesMode_, &levelMode_})
        m->SetChangeHandler(KVS::Closure::CreateMember(this, &Field3dScenePage::OnMode));
    design_.SetClickHandler(KVS::Closure::CreateMember(this, &Field3dScenePage::OnDesign));
}

Field3dScenePage::~Field3dScenePage() = default;

void Field3dScenePage::InitViewOptions()
{
    levelNumber_.Enable(false);
    levelValue_.Enable(false);
    SetLevelRange(static_cast<int32_t>(display_.levels.size()));
    ShowLevelValue();
}

void Field3dScenePage::TakeResults(Field3dResults& results)
{
    results_.TakeFrom(results);
    SetLevelRange(results_.surfaces.count);
    scene_.Repaint();
}

void Field3dScenePage::OnMode(KVW::CheckBox* box)
{
    // The box still reports its state from before the click, so a checked one is the current mode.
    // Leaving it alone keeps one of the three marked.
    if (box->State())
        return;
    struct Mode {
        KVW::CheckBox* box;
        Field3dMode mode;
    };
    const Mode modes[] = {{&volumeMode_, Field3dMode::Volume},
                          {&surfacesMode_, Field3dMode::Surfaces},
                          {&levelMode_, Field3dMode::Level}};
    for (const Mode& m : modes) {
        // These are separate check boxes, so the exclusive choice is made here: the clicked one is
        // marked and the other two are cleared.
        ShowCheck(*m.box, m.box == box);
        if (m.box == box)
            display_.mode = m.mode;
    }
    levelNumber_.Enable(box == &levelMode_);
    levelValue_.Enable(box == &levelMode_);
    scene_.Repaint();
}

void Field3dScenePage::OnLevelChanged(KVW::EditBox* edit, bool valid)
{
    // While the text is no usable number, the last good level stays in the picture.
    if (!valid || edit->IsInvalid())
        return;
    display_.level = edit->IntValue();
    ShowLevelValue();
    scene_.Repaint();
}

void Field3dScenePage::ShowLevelValue()
{
    const int32_t l = display_.level;
    // The level can lie beyond the list, because TakeResults sets the range from the surfaces and
    // not from the levels. The edit then keeps its old text.
    if (l >= 1 && l <= static_cast<int32_t>(display_.levels.size()))
        levelValue_.SetFloat(display_.levels[static_cast<size_t>(l - 1)].value);
}

void Field3dScenePage::SetLevelRange(int32_t count)
{
    // No surfaces still give the range 1 .. 1, never an empty one. With level 7 and 3 surfaces,
    // top is 3 and the level drops to 3.
    const int32_t top = count < 1 ? 1 : count;
    KVW::NumberEdit::BindIntRange(levelRange_, levelNumber_, 1, top);
    levelRange_.SetHandler(KVS::Closure::CreateMember(this, &Field3dScenePage::OnLevelChanged));
    levelSpin_.SetRange(1, top);
    if (display_.level > top)
        display_.level = top;
    if (display_.level < 1)
        display_.level = 1;
    levelSpin_.SetPos(display_.level);
    levelNumber_.SetInt(display_.level);
    ShowLevelValue();
}

void Field3dScenePage::OnDesign(KVW::Dialog*)
{
    // The dialog is given display_ itself, so after it only the level range and the picture have
    // to catch up.
    if (!LevelSurfaceDialog::Open(&owner_, cube_, results_, display_))
        return;
    SetLevelRange(static_cast<int32_t>(display_.levels.size()));
    scene_.Repaint();
}

} // namespace Field3d
