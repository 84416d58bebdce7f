// The command panel of the workspaces that no start-screen command opens:
// the page toggles, the first of them down at the start, "Вычислить", the
// command link "Сохранить" with its note "посчитали и хватит" and no action
// (nothing here is saved), and "Завершить".
#pragma once

#include <initializer_list>

#include "ui/Buttons.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace Box3D {

// Wide enough for "Сохранить" and its note on one line each; at 60 the note
// wraps and its second line falls below the button.
constexpr KVW::ControlGeometry kSaveLink = KVW::Sized(110, 30, 2, true);

class LinkCommandPanel : public Shell::CommandPanel {
public:
    LinkCommandPanel(std::initializer_list<Shell::ToggleSpec> toggles, const KVW::ControlGeometry& calculate,
                     const KVW::ControlGeometry& save, const KVW::ControlGeometry& finish);
    ~LinkCommandPanel() override;

    // The children first, then the note of "Сохранить".
    void OnInit(KVW::Dialog* dialog) override;

    KVW::CommandLink& SaveLink() noexcept { return save_; }

private:
    KVW::CommandLink save_;
};

} // namespace Box3D
