// The relief's display settings that every "Параметры отображения
// поверхности" dialog edits: the wireframe colour, the two face colours and
// the fill levels over a value range, on copies that reach the decoration
// only when the caller writes them back after "Принять". The 2D dialog puts
// them on its "Рельеф" tab; the stochastic and package scenes show them
// alone in ReliefDisplayDialog.
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/display/FillLevelsPage.h"

// A push button and the swatch of the colour it chooses.
class ColourChoice {
public:
    ColourChoice(const WCHAR* caption, COLORREF colour);
    KVW::PushButton& Button() noexcept { return button_; }
    KVW::ColorSwatch& Swatch() noexcept { return swatch_; }
    COLORREF Colour() const noexcept { return swatch_.Color(); }

private:
    void OnClick(KVW::Dialog* dialog);

    KVW::PushButton button_;
    KVW::ColorSwatch swatch_;
};

// The pages "Каркас", "Заливка поверхности" and "Заливка по уровням" with
// their copies; the owner lays the three pages out.
class ReliefDisplayPages {
public:
    // range {minValue, maxValue}: the span of new levels. The colours and
    // the levels are copied (KVS::EOutOfMemory when the levels cannot be).
    ReliefDisplayPages(const float (&range)[2], const FieldDecoration& decoration);
    ~ReliefDisplayPages();
    ReliefDisplayPages(const ReliefDisplayPages&) = delete;
    ReliefDisplayPages& operator=(const ReliefDisplayPages&) = delete;

    // The five colours and the levels into the decoration, its old levels
    // freed; the copy's list is left empty.
    void WriteBack(FieldDecoration& decoration) noexcept;

    const KVS::Array<FillLevel>& Levels() const noexcept { return levels_; }
    ColourChoice& Cage() noexcept { return cage_; }
    ColourChoice& Front() noexcept { return front_; }
    ColourChoice& Back() noexcept { return back_; }
    KVW::GroupBox& WireframePage() noexcept { return wireframePage_; }
    KVW::GroupBox& FaceFillPage() noexcept { return faceFillPage_; }
    FillLevelsPage& LevelsPage() noexcept { return levelsPage_; }

private:
    float range_[2];
    COLORREF levelStart_;
    COLORREF levelEnd_;
    KVS::Array<FillLevel> levels_{};
    ColourChoice cage_;
    KVW::GroupBox wireframePage_;
    ColourChoice front_;
    ColourChoice back_;
    KVW::GroupBox faceFillPage_;
    FillLevelsPage levelsPage_;
};

// The relief pages without tabs, then "Отмена" and "Принять".
class ReliefDisplayDialog : public KVW::Dialog {
public:
    enum class Arrangement {
        kOneTable, // pages and buttons in one column table (stochastic scene)
        kPageRow,  // the pages in their own table, the buttons in a row below (package scene)
    };

    ReliefDisplayDialog(Arrangement arrangement, const float (&range)[2], const FieldDecoration& decoration);

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    // Runs the dialog under `title` owned by `owner`; when accepted the
    // five colours and the levels replace the decoration's (the old level
    // list freed) and the answer is true. Cancel changes nothing.
    static bool Open(KVW::Window* owner, const WCHAR* title, Arrangement arrangement, const float (&range)[2],
                     FieldDecoration& decoration);
    void WriteBack(FieldDecoration& decoration) noexcept { relief_.WriteBack(decoration); }

    const KVS::Array<FillLevel>& Levels() const noexcept { return relief_.Levels(); }
    ColourChoice& Cage() noexcept { return relief_.Cage(); }
    ColourChoice& Front() noexcept { return relief_.Front(); }
    ColourChoice& Back() noexcept { return relief_.Back(); }
    FillLevelsPage& LevelsPage() noexcept { return relief_.LevelsPage(); }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    ReliefDisplayPages relief_;
    KVW::TableLayout pages_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout root_;
};
