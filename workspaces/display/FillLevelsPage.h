// "Заливка по уровням": the button that regenerates the levels and the list
// of the levels, each row its bounds and a cell in its colour. The page
// works on the owner's copies: the list, the ramp's two colours and the
// value range new levels span.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/core/Field2DModel.h"

// The level list: "От", "До" (each "%f") and "Заливка".
class FillLevelList : public KVW::VirtualListView {
public:
    explicit FillLevelList(const KVS::Array<FillLevel>& levels);
    int32_t ColumnCount() override { return 3; }
    int32_t RowCount() override { return levels_.count; }
    // Wide enough for a bound of five integer digits with its six decimals.
    static constexpr int16_t kBoundWidth = 56;
    int16_t ColumnWidth(int32_t column) override { return column < 2 ? kBoundWidth : -1; }
    LPCWSTR ColumnTitle(int32_t column) override;
    LPCWSTR ItemText(int32_t row, int32_t column) override;
    bool DrawCell(int32_t row, int32_t column, HDC dc, const RECT& cell) override;

private:
    const KVS::Array<FillLevel>& levels_;
    WCHAR text_[64] = {};
};

class FillLevelsPage : public KVW::GroupBox {
public:
    // All four are the owner's and outlive the page; levels, start and end
    // change in place.
    FillLevelsPage(KVS::Array<FillLevel>& levels, COLORREF& start, COLORREF& end, const float (&range)[2]);

    // n levels over the range in the two colours in place of the list (the
    // old one freed); the list is told, and selects the last row.
    void GenerateLevels(int32_t n, COLORREF start, COLORREF end);
    // The colour chooser on one level's colour; its bounds stay.
    void PickLevelColour(int32_t row);

    KVW::PushButton& SetLevelsButton() noexcept { return setLevels_; }
    FillLevelList& List() noexcept { return list_; }

private:
    void OnSetLevels(KVW::Dialog* dialog);
    void OnRowActivated(KVW::ListView* list, int32_t row);

    KVS::Array<FillLevel>& levels_;
    COLORREF& start_;
    COLORREF& end_;
    const float (&range_)[2];
    KVW::PushButton setLevels_;
    FillLevelList list_;
};
