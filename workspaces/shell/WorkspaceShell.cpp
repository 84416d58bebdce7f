/*
 * Provides the common frame of a workspace dialog: a stack of pages beside a command panel whose
 * toggles choose the page. The panel owns its controls and hands them to the layout, while the
 * window connects their handlers to its own methods. Opening runs the layout's OnInit before
 * InitWorkspace, and both ways of closing run CloseWorkspace before the layout and the dialog are
 * closed.
 */
#include "workspaces/shell/WorkspaceShell.h"

#include "ui/ProgramIcons.h"

// Sets state and check together, because SelectPage reads State() to tell whether a toggle is
// already chosen.
void ShowCheck(KVW::CheckBox& box, bool state)
{
    box.SetState(state);
    box.SetCheck(state);
}

namespace Shell {

CommandPanel::CommandPanel(std::initializer_list<ToggleSpec> toggles, const KVW::ControlGeometry& calculate,
                           std::initializer_list<ButtonSpec> buttons, const KVW::ControlGeometry& finish)
    : TableLayout(2, 2, 2, 2, 6, std::initializer_list<KVW::LayoutItem*>{}), calculate_(u"Вычислить", calculate), finish_(u"Завершить", finish)
{
    // The base class is constructed before the member controls exist, so it starts with an empty
    // list and gets the items here.
    std::vector<KVW::LayoutItem*> items;
    for (const ToggleSpec& t : toggles) {
        toggles_.push_back(std::make_unique<KVW::CheckBox>(false, t.caption, t.geometry,
                                                           BS_PUSHLIKE | (t.multiline ? BS_MULTILINE : 0)));
        items.push_back(toggles_.back().get());
    }
    items.push_back(&calculate_);
    for (const ButtonSpec& b : buttons) {
        buttons_.push_back(std::make_unique<KVW::PushButton>(b.caption, b.geometry, false, b.disabled));
        items.push_back(buttons_.back().get());
    }
    items.push_back(&finish_);
    // SetItems receives no count; the null marks the end.
    items.push_back(nullptr);
    SetItems(items.data());
}

CommandPanel::~CommandPanel() = default;

// Gives -1 for a box that is not one of the toggles, which SelectPage ignores.
int32_t CommandPanel::IndexOf(const KVW::CheckBox* box) const noexcept
{
    for (size_t i = 0; i < toggles_.size(); ++i)
        if (toggles_[i].get() == box)
            return static_cast<int32_t>(i);
    return -1;
}

// The panel must not be null, and panel_ must be initialised before root_, which takes its
// pointer.
WorkspaceWindow::WorkspaceWindow(std::initializer_list<KVW::LayoutItem*> pages, std::unique_ptr<CommandPanel> panel,
                                 const WCHAR* calculateNote)
    : pages_(0, 0, 0, 0, pages), panel_(std::move(panel)), note_(calculateNote),
      root_(40, 40, 40, 40, 9, {&pages_, panel_.get()})
{
    for (int32_t i = 0; i < panel_->ToggleCount(); ++i)
        panel_->Toggle(i).SetChangeHandler(KVS::Closure::CreateMember(this, &WorkspaceWindow::OnToggle));
    panel_->CalculateLink().SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](WorkspaceWindow* w, KVW::CommandLink*, KVW::Message*) { w->OnCalculate(); }));
    panel_->FinishButton().SetClickHandler(
        KVS::Closure::CreateFunction(this, +[](WorkspaceWindow* w, KVW::Dialog*) { w->OnOK(); }));
}

WorkspaceWindow::~WorkspaceWindow() = default;

bool WorkspaceWindow::OnInitDialog(KVW::Window* focus)
{
    ShowProgramIcons(GetHandle());
    root_.OnInit(this);
    panel_->CalculateLink().SetNote(note_);
    return InitWorkspace(focus);
}

void WorkspaceWindow::OnOK()
{
    CloseWorkspace();
    root_.OnClose(this);
    Dialog::OnOK();
}

void WorkspaceWindow::OnCancel()
{
    CloseWorkspace();
    root_.OnClose(this);
    Dialog::OnCancel();
}

void WorkspaceWindow::OnToggle(KVW::CheckBox* box) { SelectPage(panel_->IndexOf(box)); }

// An index out of range or a toggle already set changes nothing. Otherwise one toggle stays set:
// choosing 2 of 0 to 2 clears 0 and 1. PageOfToggle then maps the toggle to its page, as the two
// numberings may differ.
void WorkspaceWindow::SelectPage(int32_t toggle)
{
    if (toggle < 0 || toggle >= panel_->ToggleCount() || panel_->Toggle(toggle).State())
        return;
    for (int32_t i = 0; i < panel_->ToggleCount(); ++i)
        ShowCheck(panel_->Toggle(i), i == toggle);
    pages_.SelectPage(PageOfToggle(toggle));
}

} // namespace Shell
