// The frame every point editor and point table shares: the button row
// ("Загрузить из файла", "*", "+", "-", "№"), the name and the point list,
// with the list's row work done once here. An editor supplies its records
// through the hooks and adds its own rows below the list.
#pragma once

#include <initializer_list>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/PointListView.h"
#include "workspaces/editors/PointTextFiles.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

// "+" for a point added or edited since the last renumbering, else the id.
void WriteId(int32_t id, WCHAR* buffer, int capacity) noexcept;
// "%.2f", cut to capacity.
void WriteFixed2(float value, WCHAR* buffer, int capacity) noexcept;
// The text cut to capacity.
void CopyText(const WCHAR* text, WCHAR* buffer, int capacity) noexcept;

// An import's answer: true when it is empty, else it is shown under
// "Ошибка чтения файла" (no owner, as the file readers' messages are).
bool ImportSucceeded(const KVS::NarrowString& message);

// The ids 1..n in array order.
template <class Points>
void Renumber(Points& points) noexcept
{
    for (int32_t i = 0; i < points.count; ++i)
        points.items[i].id = i + 1;
}

// The number format of the point lists: "%.0<decimals>f".
class NumberFormat {
public:
    void SetDecimals(int32_t decimals) noexcept;
    int32_t Decimals() const noexcept { return decimals_; }
    // The number in the format, cut to capacity.
    void Write(float value, WCHAR* buffer, int capacity) const noexcept;

private:
    int32_t decimals_ = 2;
    char format_[8] = "%.02f";
};

// "Знаков за запятой" with its edit and up-down (0..6): a valid change
// rebuilds the format and repaints the list.
class DecimalsRow {
public:
    static constexpr int32_t kMaxDecimals = 6;
    explicit DecimalsRow(PointListView& list);
    DecimalsRow(const DecimalsRow&) = delete;
    DecimalsRow& operator=(const DecimalsRow&) = delete;

    NumberFormat format;
    Spring spring;
    KVW::NumberEdit edit;
    KVW::UpDown spin;

private:
    void OnChange(KVW::EditBox* box, bool valid);
    PointListView& list_;
    KVW::IntRangeCheck check_;
};

// "Экспорт" and "№ вариации" with its up-down (created disabled): the
// variation whose fitted values "Ошибка" shows and the export writes. The
// owner binds the export's click.
class VariationRow {
public:
    explicit VariationRow(PointListView& list);
    VariationRow(const VariationRow&) = delete;
    VariationRow& operator=(const VariationRow&) = delete;

    // When the dialog opens, from the most fitted values a point holds: the
    // range 1..most (1..1 for none), the variation 1, and the export and the
    // box enabled only when there is a variation.
    void Start(int32_t most);
    int32_t Variation() const noexcept { return variation_; }

    KVW::PushButton exportButton;
    KVW::NumberEdit edit;
    KVW::UpDown spin;

private:
    void OnChange(KVW::EditBox* box, bool valid);
    PointListView& list_;
    KVW::IntRangeCheck check_;
    int32_t variation_ = 1;
};

// The five cells of a point with a value: "№", x, y, value in the format and
// "Ошибка" = value - fit (empty when fit is NaN).
void WriteValueCell(const NumberFormat& format, int32_t column, int32_t id, float x, float y, float value, float fit,
                    WCHAR* buffer, int capacity) noexcept;

class PointEditor : public KVW::LayoutDialog, protected PointTable {
public:
    PointListView& List() noexcept { return list_; }
    KVW::NameEdit& NameControl() noexcept { return name_; }

    // The buttons' work, also for whoever drives the dialog.
    virtual void LoadFromFile() {}
    virtual void FillRandom() = 0;
    virtual void AddPoint() = 0;
    virtual void EditPoint(int32_t row) = 0;
    void DeletePoints();
    void RenumberPoints();

protected:
    // The name is shown as given (at most 127 characters are kept).
    PointEditor(const PointColumn* columns, int32_t columnCount, const WCHAR* name, bool loadEnabled);
    template <int32_t N>
    PointEditor(const PointColumn (&columns)[N], const WCHAR* name, bool loadEnabled)
        : PointEditor(columns, N, name, loadEnabled)
    {
    }

    // The rows after the list (a TableLayout item list without its end).
    void SetRows(std::initializer_list<KVW::LayoutItem*> rest);
    void SetRows(const std::vector<KVW::LayoutItem*>& rest);
    // The selection mark when it is one of the rows, else -1.
    int32_t MarkedRow();
    // The shown name as UTF-8 into a layer name (EOverflow at 128 characters).
    void StoreName(KVS::NarrowString& name) const;

    // "*" of the value editors: the random points dialog over the value
    // range, then the fill of the target, and the list starts again.
    template <class Target>
    void FillRandomValues(Target& target, const RandomPoints::Box& box, float minValue, float maxValue)
    {
        RandomPointsDialog dialog(minValue, maxValue);
        if (!dialog.RunModal(u"Случайные точки", this))
            return;
        RandomPoints::Fill(target, dialog.Count(), box, RandomPoints::Range{dialog.From(), dialog.To()});
        list_.SetRowCount();
    }
    // The CSV import of a chosen path into a layer; a failure is shown.
    template <class Layer>
    void ImportCsv(const WCHAR* path, Layer& layer)
    {
        if (ImportSucceeded(PointFiles::ImportCsvFile(path, layer)))
            list_.SetRowCount();
    }
    // The open dialog of point files; true with a chosen path.
    bool ChooseCsv(KVS::WideString& path);

    virtual void RemovePoint(int32_t row) = 0;
    virtual void RenumberRecords() = 0;

private:
    void OnLoad(KVW::CommandButton*, KVW::Message*) { Guarded(GetHandle(), [&] { LoadFromFile(); }); }
    void OnRandom(KVW::Window*) { Guarded(GetHandle(), [&] { FillRandom(); }); }
    void OnAdd(KVW::CommandButton*, KVW::Message*) { Guarded(GetHandle(), [&] { AddPoint(); }); }
    void OnDelete(KVW::CommandButton*, KVW::Message*) { Guarded(GetHandle(), [&] { DeletePoints(); }); }
    void OnRenumber(KVW::CommandButton*, KVW::Message*) { Guarded(GetHandle(), [&] { RenumberPoints(); }); }
    void OnActivate(KVW::ListView*, int32_t row)
    {
        if (row >= 0 && row < PointRows())
            Guarded(GetHandle(), [&] { EditPoint(row); });
    }

protected:
    KVW::CommandButton load_;
    KVW::PushButton random_;
    KVW::CommandButton add_;
    KVW::CommandButton remove_;
    KVW::CommandButton renumber_;
    KVW::NameEdit name_;
    PointListView list_;
};

} // namespace Editors
