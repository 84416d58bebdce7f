// The editor of one area limit of the surface workspaces: its name, its
// rings (shown, not edited), the limit value and whether it limits from
// above or from below. It works on a copy of the caller's area, which the
// caller takes back after "Принять".
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "workspaces/editors/AreaLayerDialogs.h"
#include "workspaces/editors/NamedArea.h"

namespace Editors {

class ZAreaLimitDialog : public KVW::LayoutDialog {
public:
    // depth: the wording of depths ("глубина") instead of heights ("высота").
    // The area's name must have fewer than 128 characters (KVS::EOverflow).
    ZAreaLimitDialog(bool depth, const NamedArea& area);
    // The value, the first radio button's state and the name into the copy;
    // a value that is no number is refused with a message.
    void OnOK() override;

    NamedArea& Copy() noexcept { return copy_; }
    KVW::NameEdit& NameControl() noexcept { return name_; }
    KVW::NumberEdit& ValueEdit() noexcept { return value_; }
    KVW::RadioButton& MaximumButton() noexcept { return maximum_; }
    KVW::RadioButton& MinimumButton() noexcept { return minimum_; }

private:
    NamedArea copy_;
    KVW::CommandButton load_;
    KVW::NameEdit name_;
    OutlineTree tree_;
    KVW::NumberEdit value_;
    KVW::RadioButton maximum_;
    KVW::RadioButton minimum_;
    KVW::GroupBox params_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

} // namespace Editors
