// The margins page "рабочая подобласть" of every grid panel of the fault and
// cube workspaces: left and right share the column count, front and back the
// row count. A margin is shown red, and not taken, while it leaves 0..1000 or
// the sum of its pair leaves 0 <= sum < count; the last valid values stay
// stored, and those are what a calculation gets.
#pragma once

#include <cstdint>
#include <utility>

#include "ui/Edits.h"
#include "ui/Layout.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace Box3D {

// Two margins sharing one cell count. The pair installs its own change and
// colour handlers on both edits (owned elsewhere) and holds a spin (0 to
// 1000) for each.
class MarginPair {
public:
    // The stored values are the edits' current ones.
    MarginPair(KVW::NumberEdit& first, KVW::NumberEdit& second, int32_t limit);
    MarginPair(const MarginPair&) = delete;
    MarginPair& operator=(const MarginPair&) = delete;

    int32_t First() const noexcept { return first_; }
    int32_t Second() const noexcept { return second_; }
    int32_t Limit() const noexcept { return limit_; }
    // Whether an edit is shown invalid.
    bool FirstInvalid() const noexcept { return invalid_[0]; }
    bool SecondInvalid() const noexcept { return invalid_[1]; }
    KVW::UpDown& FirstSpin() noexcept { return spins_[0]; }
    KVW::UpDown& SecondSpin() noexcept { return spins_[1]; }

    // Both validities from the edits' values; each valid value is stored and
    // an edit whose validity changed is repainted.
    void Validate();
    void SetLimit(int32_t limit);
    // Fields that take every stored value as well (a record's margins).
    void StoreInto(int32_t* first, int32_t* second) noexcept;

private:
    void OnEdited(KVW::EditBox* edit);
    HBRUSH OnColor(KVW::EditBox* edit, HDC dc);

    int32_t first_;
    int32_t second_;
    int32_t limit_;
    KVW::NumberEdit* edits_[2];
    bool invalid_[2] = {false, false};
    int32_t* sinks_[2] = {nullptr, nullptr};
    KVW::UpDown spins_[2];
};

class MarginsPanel : public KVW::TableLayout, public KVW::TabPage {
public:
    // margins: left, right, front, back; the limits are the column and the
    // row count.
    MarginsPanel(const int32_t (&margins)[4], int32_t columns, int32_t rows);
    // The margins and the counts of the record, whose margin fields then
    // follow the stored margins.
    static MarginsPanel MarginsPanelFromDomain(GridDomain& domain);
    ~MarginsPanel() override;

    LPCWSTR TabCaption() override { return u"рабочая подобласть"; }
    void OnInit(KVW::Dialog* dialog) override;

    // New limits for both pairs, both revalidated.
    void SetLimits(int32_t columns, int32_t rows);
    // The limits from the record's counts again (a page built from one).
    void RefreshLimits();

    // The stored margins.
    int32_t Left() const noexcept { return columns_.First(); }
    int32_t Right() const noexcept { return columns_.Second(); }
    int32_t Front() const noexcept { return rows_.First(); }
    int32_t Back() const noexcept { return rows_.Second(); }
    // Left, right, front, back.
    KVW::NumberEdit& Edit(int i) noexcept { return *edits_[i]; }
    // The captions of the first pair with a margin shown red (no number, or
    // not taken): both when both are, else the one; nulls when none is.
    std::pair<LPCWSTR, LPCWSTR> RedMargins();
    MarginPair& ColumnPair() noexcept { return columns_; }
    MarginPair& RowPair() noexcept { return rows_; }

private:
    MarginsPanel(const int32_t (&margins)[4], int32_t columns, int32_t rows, GridDomain* domain);

    GridDomain* domain_;
    KVW::NumberEdit left_, right_, front_, back_;
    KVW::NumberEdit* edits_[4];
    MarginPair columns_, rows_;
};

} // namespace Box3D
