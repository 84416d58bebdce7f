// The editors of the two area layers: the polygons are shown (they come
// from the outline drawn in the 2D view) and the name, the flags and the
// value are edited, on a copy that the caller takes over on acceptance.
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/TreeView.h"
#include "workspaces/core/SourceLayers.h"
#include "workspaces/editors/EditorControls.h"

namespace Editors {

// One top-level item "штриховка" per polygon with its vertices "%.2f; %.2f"
// under it, filled when the dialog initialises.
class OutlineTree : public KVW::TreeView {
public:
    explicit OutlineTree(const KVS::DynArray<AreaPolygon>& polygons) noexcept;
    void OnInit(KVW::Dialog* dialog) override;

private:
    const KVS::DynArray<AreaPolygon>& polygons_;
};

// The rows both editors share: the (idle) load button, the name, and the
// group "Область определения" with the tree and "Инвертировать область".
class AreaLayerDialog : public KVW::LayoutDialog {
public:
    KVW::NameEdit& NameControl() noexcept { return name_; }
    KVW::CheckBox& InvertBox() noexcept { return invert_; }

protected:
    // The layer's name must have fewer than 128 characters (EOverflow).
    // copy: the derived dialog's own layer, filled by CopyParts once it is
    // constructed.
    AreaLayerDialog(const AreaLayer& layer, AreaLayer& copy, bool invert);
    // Name, polygons and triangle cache of the layer into the copy.
    void CopyParts(const AreaLayer& layer);
    // The parameter group below the shared rows, then the buttons.
    void SetParams(KVW::LayoutItem* params);
    // Name and invert flag into the copy, then the dialog ends accepted.
    void Accept(bool& invert);

private:
    AreaLayer& copy_;
    KVW::CommandButton load_;
    KVW::NameEdit name_;
    OutlineTree tree_;
    KVW::CheckBox invert_;
    KVW::GroupBox area_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class AreaIntegralDialog : public AreaLayerDialog {
public:
    explicit AreaIntegralDialog(const AreaIntegralLayer& layer);
    void OnOK() override;
    AreaIntegralLayer& Copy() noexcept { return copy_; }
    KVW::NumberEdit& ValueEdit() noexcept { return value_; }

private:
    AreaIntegralLayer copy_;
    KVW::NumberEdit value_;
    KVW::GroupBox params_;
};

class AreaLimitDialog : public AreaLayerDialog {
public:
    explicit AreaLimitDialog(const AreaLimitLayer& layer);
    void OnOK() override;
    AreaLimitLayer& Copy() noexcept { return copy_; }
    KVW::NumberEdit& ValueEdit() noexcept { return value_; }

private:
    AreaLimitLayer copy_;
    KVW::NumberEdit value_;
    KVW::RadioButton maximum_;
    KVW::RadioButton minimum_;
    KVW::GroupBox params_;
};

} // namespace Editors
