// What every workspace window is made of: pages on the left, one shown at a
// time, and the command panel on the right with a push-like toggle per
// page, "Вычислить" with its note, the workspace's own buttons and
// "Завершить". The shell switches the pages, puts the program's icons on
// the window and closes the layout with the window; a workspace adds its
// pages, its document and what "Вычислить" does.
//
// A new workspace window derives from WorkspaceWindow, builds its pages as
// members, hands them with its panel to the shell's constructor and
// implements OnCalculate (through RunCalculation of jobs/CalcReport.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Layout.h"

// A check box shown in the state the program decides: the stored state and
// its mark together.
void ShowCheck(KVW::CheckBox& box, bool state);

namespace Shell {

// A page toggle of the command panel: push-like, BS_MULTILINE when its
// caption takes two lines.
struct ToggleSpec {
    const WCHAR* caption;
    KVW::ControlGeometry geometry;
    bool multiline = true;
};

// A button of the workspace's own between "Вычислить" and "Завершить".
struct ButtonSpec {
    const WCHAR* caption;
    KVW::ControlGeometry geometry;
    bool disabled = false;
};

// The command panel: a table of kind 6 with margins 2 holding the toggles
// (toggle i shows page i unless the window says otherwise), "Вычислить",
// the workspace's buttons and "Завершить", in this order.
class CommandPanel : public KVW::TableLayout {
public:
    CommandPanel(std::initializer_list<ToggleSpec> toggles, const KVW::ControlGeometry& calculate,
                 std::initializer_list<ButtonSpec> buttons, const KVW::ControlGeometry& finish);
    ~CommandPanel() override;

    int32_t ToggleCount() const noexcept { return static_cast<int32_t>(toggles_.size()); }
    KVW::CheckBox& Toggle(int32_t toggle) noexcept { return *toggles_[static_cast<size_t>(toggle)]; }
    KVW::CommandLink& CalculateLink() noexcept { return calculate_; }
    KVW::PushButton& Button(int32_t button) noexcept { return *buttons_[static_cast<size_t>(button)]; }
    KVW::PushButton& FinishButton() noexcept { return finish_; }
    // The index of a toggle of this panel, -1 for any other box.
    int32_t IndexOf(const KVW::CheckBox* box) const noexcept;

private:
    std::vector<std::unique_ptr<KVW::CheckBox>> toggles_;
    KVW::CommandLink calculate_;
    std::vector<std::unique_ptr<KVW::PushButton>> buttons_;
    KVW::PushButton finish_;
};

// The workspace window: the root table (margins 40, kind 9) of the pages
// and the command panel.
class WorkspaceWindow : public KVW::Dialog {
public:
    ~WorkspaceWindow() override;

    KVW::LayoutItem* RootLayout() override { return &root_; }
    // The program's icons, the layout, the note under "Вычислить", then
    // the workspace's InitWorkspace.
    bool OnInitDialog(KVW::Window* focus) final;
    // CloseWorkspace, the layout's closing, then the end of the dialog.
    void OnOK() override;
    void OnCancel() override;

    // Nothing while the toggle is down; else it alone is down and the page
    // PageOfToggle(toggle) is shown. A toggle the panel lacks does nothing.
    void SelectPage(int32_t toggle);
    // "Вычислить".
    virtual void OnCalculate() = 0;

    int32_t CurrentPage() const noexcept { return pages_.CurrentPage(); }
    CommandPanel& Panel() noexcept { return *panel_; }
    KVW::CheckBox& Toggle(int32_t toggle) noexcept { return panel_->Toggle(toggle); }
    KVW::CommandLink& CalculateLink() noexcept { return panel_->CalculateLink(); }
    KVW::PushButton& FinishButton() noexcept { return panel_->FinishButton(); }

protected:
    // The pages are the derived window's members, built after the shell:
    // the shell only keeps their addresses until the window is created.
    WorkspaceWindow(std::initializer_list<KVW::LayoutItem*> pages, std::unique_ptr<CommandPanel> panel,
                    const WCHAR* calculateNote);

    // After the layout is initialised.
    virtual bool InitWorkspace(KVW::Window* focus) { return true; }
    // First thing when the window closes, before the layout.
    virtual void CloseWorkspace() noexcept {}
    // The page a toggle shows.
    virtual int32_t PageOfToggle(int32_t toggle) const { return toggle; }

    KVW::PageLayout& Pages() noexcept { return pages_; }

private:
    void OnToggle(KVW::CheckBox* box);

    KVW::PageLayout pages_;
    std::unique_ptr<CommandPanel> panel_;
    const WCHAR* note_;
    KVW::TableLayout root_;
};

} // namespace Shell
