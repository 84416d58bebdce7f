// "Параметры отображения поверхности": on copies, the colours of the relief
// (wireframe, front and back side), its fill levels and the two-colour
// scales of the three attribute fields. Nothing reaches the document until
// the caller writes the copies back after "Принять".
#pragma once

#include <cstdint>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/display/FillLevelsPage.h"
#include "workspaces/display/ReliefDisplay.h"

// The two colours of one attribute field's scale.
class AttributeColourPage : public KVW::GroupBox {
public:
    AttributeColourPage(const WCHAR* caption, const PropDecoration& decoration);
    ColourChoice& Min() noexcept { return min_; }
    ColourChoice& Max() noexcept { return max_; }

private:
    ColourChoice min_;
    ColourChoice max_;
};

class SurfaceDisplayDialog : public KVW::Dialog {
public:
    static constexpr int32_t kSlots = 3;

    // rect {minX, minY, maxX, maxY} and range {minValue, maxValue} of the
    // field; the decoration and the three prop decorations are copied.
    SurfaceDisplayDialog(const float (&rect)[4], const float (&range)[2], const FieldDecoration& decoration,
                         const PropDecoration (&props)[kSlots]);

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    // Runs the dialog owned by `owner` on the decoration and prop
    // decorations; when accepted writes the copies back (the level list
    // moved in, the old one freed) and returns true.
    static bool Open(KVW::Window* owner, const float (&rect)[4], const float (&range)[2], FieldDecoration& decoration,
                     PropDecoration (&props)[kSlots]);
    // The copies into the records; the dialog's level list is left empty.
    void WriteBack(FieldDecoration& decoration, PropDecoration (&props)[kSlots]);

    const KVS::Array<FillLevel>& Levels() const noexcept { return relief_.Levels(); }
    FillLevelsPage& LevelsPage() noexcept { return relief_.LevelsPage(); }
    ColourChoice& Cage() noexcept { return relief_.Cage(); }
    ColourChoice& Front() noexcept { return relief_.Front(); }
    ColourChoice& Back() noexcept { return relief_.Back(); }
    AttributeColourPage& Attribute(int32_t slot) noexcept { return attributes_[slot]; }
    KVW::TabControl& Tabs() noexcept { return tabs_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    struct Tab : KVW::TabPage {
        explicit Tab(const WCHAR* caption) : caption_(caption) {}
        LPCWSTR TabCaption() override { return caption_; }
        const WCHAR* caption_;
    };

    float rect_[4];
    PropDecoration props_[kSlots];

    ReliefDisplayPages relief_;
    KVW::TableLayout reliefTab_;
    AttributeColourPage attributes_[kSlots];
    KVW::TableLayout attributesTab_;
    Tab reliefCaption_;
    Tab attributesCaption_;
    KVW::TabPage* tabCaptions_[3];
    KVW::LayoutItem* tabItems_[3];
    KVW::TabControl tabs_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout root_;
};
