// The older point tables: modal dialogs that edit a caller's point array and
// name in place (the caller works on a copy and keeps or drops it by the
// result of the run). The list is owner data, so an array of any size shows
// at once: only the rows on screen are ever formatted. The members differ
// only in their record, columns, point dialog, random fill and loader; the
// row work, the loading and the layout are done once in RecordTable.
#pragma once

#include "workspaces/core/RandomPoints.h"
#include "workspaces/editors/PointEditor.h"

namespace Editors {

// The float boxes of one point (three or four), each followed by its label,
// then "Отмена" and "Принять". The boxes are read after acceptance.
class PointBoxesDialog : public KVW::LayoutDialog {
public:
    struct Box {
        const WCHAR* caption;
        float value;
    };
    static constexpr int kMaxBoxes = 4;
    // 1..kMaxBoxes boxes.
    explicit PointBoxesDialog(std::initializer_list<Box> boxes);
    void OnOK() override;
    float BoxValue(int i) const noexcept { return edits_[i].FloatValue(); }
    KVW::NumberEdit& BoxEdit(int i) noexcept { return edits_[i]; }

private:
    int count_;
    KVW::NumberEdit edits_[kMaxBoxes];
    Spring gap_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// "Координата X", "Координата Y", "Значение".
class TablePointDialog : public PointBoxesDialog {
public:
    TablePointDialog(float x, float y, float value);
    float X() const noexcept { return BoxValue(0); }
    float Y() const noexcept { return BoxValue(1); }
    float Value() const noexcept { return BoxValue(2); }
};

// "Координата X", "Координата Y", "Координата Z", "Значение".
class TablePoint3DDialog : public PointBoxesDialog {
public:
    TablePoint3DDialog(float x, float y, float z, float value);
    float X() const noexcept { return BoxValue(0); }
    float Y() const noexcept { return BoxValue(1); }
    float Z() const noexcept { return BoxValue(2); }
    float Value() const noexcept { return BoxValue(3); }
};

// What "Загрузить из файла" does in a member.
enum class TableLoad {
    Disabled,   // shown disabled
    PointLines, // point lines of the member's record
};

// The part every table shares: the caller's name, the rows after the list
// and the closing buttons. The name edit is written to the caller's name on
// "Принять"; loading a file writes the file's path into both at once.
class TableDialog : public PointEditor {
public:
    void OnOK() override;
    // "Загрузить из файла": the open dialog, then LoadFromPath.
    void LoadFromFile() override;
    // A path of PointFiles::kPathLimit characters or more is refused with a
    // message before anything is read; the loader's failure is shown. On
    // success the path becomes the name and the list starts again.
    void LoadFromPath(const WCHAR* path);

protected:
    TableDialog(const PointColumn* columns, int32_t columnCount, KVS::WideString& name, TableLoad load);
    // The rows after the list: `own` (a member's row, or none), the caller's
    // extra row alone in its row (when given), then "Отмена" and "Принять".
    void LayOut(std::initializer_list<KVW::LayoutItem*> own, KVW::LayoutItem* extraRow);
    // Reads the file into the member's points: the loader's message, empty on
    // success. Only members that load override it.
    virtual KVS::NarrowString ReadFile(const WCHAR*) { return KVS::NarrowString(); }

    KVS::WideString& nameText_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;

};

// A table of one record type: the caller's array, the row actions on it and
// the point dialog of the member.
template <class Record>
class RecordTable : public TableDialog {
public:
    void AddPoint() override
    {
        const int32_t mark = MarkedRow();
        Record point;
        if (!Ask(AddTitle(), mark >= 0 ? points_[mark] : Blank(), point))
            return;
        KVS::InsertAt(points_, mark + 1, point);
        list_.RowInserted(mark + 1);
    }
    void EditPoint(int32_t row) override
    {
        Record point;
        if (!Ask(EditTitle(), points_[row], point))
            return;
        Release(points_.items[row]);
        points_.items[row] = point;
        list_.RedrawItem(row);
    }

protected:
    RecordTable(const PointColumn* columns, int32_t columnCount, KVS::WideString& name, TableLoad load,
                KVS::DynArray<Record>& points)
        : TableDialog(columns, columnCount, name, load), points_(points)
    {
    }

    // The point dialog of the member over start; true with the typed record
    // in out (id 0, nothing fitted).
    virtual bool Ask(const WCHAR* title, const Record& start, Record& out) = 0;
    // What "+" starts with when no row is marked.
    virtual Record Blank() const = 0;
    virtual const WCHAR* AddTitle() const { return u"Добавить точку"; }
    virtual const WCHAR* EditTitle() const { return u"Редактировать точку"; }
    // Frees what a record owns before it is replaced or removed.
    virtual void Release(Record&) {}

    int32_t PointRows() override { return points_.count; }
    void RemovePoint(int32_t row) override
    {
        if (row < 0 || row >= points_.count)
            throw KVS::ERange();
        Release(points_.items[row]);
        PointArrays::EraseAt(points_, row);
    }
    void RenumberRecords() override { Renumber(points_); }

    KVS::DynArray<Record>& points_;
};

// Values at points of a plane, with "Знаков за запятой" and "Ошибка".
class ValuePointsTable : public RecordTable<TableValuePoint> {
public:
    // extraRow: a layout item of the caller placed alone in a row above the
    // buttons, or null. The name holds fewer than 128 characters.
    ValuePointsTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue, float maxValue,
                     KVS::DynArray<TableValuePoint>& points, KVW::LayoutItem* extraRow = nullptr);

    const NumberFormat& Format() const noexcept { return decimals_.format; }
    KVW::NumberEdit& DecimalsEdit() noexcept { return decimals_.edit; }

    void FillRandom() override;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    KVS::NarrowString ReadFile(const WCHAR* path) override;

private:
    bool Ask(const WCHAR* title, const TableValuePoint& start, TableValuePoint& out) override;
    TableValuePoint Blank() const override { return {0, 0.0f, 0.0f, 0.0f, NotComputed()}; }

    RandomPoints::Box area_;
    float minValue_;
    float maxValue_;
    DecimalsRow decimals_;
};

// Values at points that also hold one fitted value per variation of the
// last stochastic calculation: "Ошибка" is the difference to the chosen
// variation, which "Экспорт" writes. Adding or editing a point drops its
// fitted values.
class VariationValuesTable : public RecordTable<TableVariationPoint> {
public:
    VariationValuesTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue, float maxValue,
                         KVS::DynArray<TableVariationPoint>& points, KVW::LayoutItem* extraRow = nullptr);
    bool OnInitDialog(KVW::Window* focus) override;

    int32_t Variation() const noexcept { return variation_.Variation(); }
    KVW::NumberEdit& VariationEdit() noexcept { return variation_.edit; }
    KVW::PushButton& ExportButton() noexcept { return variation_.exportButton; }
    KVW::NumberEdit& DecimalsEdit() noexcept { return decimals_.edit; }

    void FillRandom() override;
    // The save dialog, then one line per point holding the variation.
    void Export();

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    KVS::NarrowString ReadFile(const WCHAR* path) override;

private:
    bool Ask(const WCHAR* title, const TableVariationPoint& start, TableVariationPoint& out) override;
    TableVariationPoint Blank() const override { return {0, 0.0f, 0.0f, 0.0f, KVS::Array<float>{}}; }
    void Release(TableVariationPoint& point) override { KVS::DynArrayClear(point.variations); }
    void OnExport(KVW::Window*) { Guarded(GetHandle(), [&] { Export(); }); }

    RandomPoints::Box area_;
    float minValue_;
    float maxValue_;
    VariationRow variation_;
    DecimalsRow decimals_;
};

// Values at points of a box: "Координата X", "Координата Y", "Координата
// Z", "Значение". The random points take the value range as it is.
class Values3DTable : public RecordTable<ValuePoint3D> {
public:
    Values3DTable(KVS::WideString& name, const RandomPoints::Box3& box, float minValue, float maxValue,
                  KVS::DynArray<ValuePoint3D>& points, KVW::LayoutItem* extraRow = nullptr);

    void FillRandom() override;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    KVS::NarrowString ReadFile(const WCHAR* path) override;
    // The random fill over the box with the dialog's values.
    void FillRandomWith(RandomPointsDialog& dialog);

    RandomPoints::Box3 box_;
    float minValue_;
    float maxValue_;

private:
    bool Ask(const WCHAR* title, const ValuePoint3D& start, ValuePoint3D& out) override;
    ValuePoint3D Blank() const override { return {0, 0.0f, 0.0f, 0.0f, 0.0f, NotComputed()}; }
};

// The 3D values table of the data-cube point layers: no value range, so the
// random values start at 0 and 1 ("Минимальное значение", "Максимальное
// значение").
class ZLevelValuesTable : public Values3DTable {
public:
    ZLevelValuesTable(KVS::WideString& name, const RandomPoints::Box3& box, KVS::DynArray<ValuePoint3D>& points,
                      KVW::LayoutItem* extraRow = nullptr);
    void FillRandom() override;
};

// Normals at points: the seven columns of the normals editor; no loading.
// The box's value components give the range of the random values.
class NormalsTable : public RecordTable<TableNormalPoint> {
public:
    // box: {x min, y min, value min, x max, y max, value max}.
    NormalsTable(KVS::WideString& name, const LayerBounds& box, KVS::DynArray<TableNormalPoint>& points,
                 KVW::LayoutItem* extraRow = nullptr);
    void FillRandom() override;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;

private:
    bool Ask(const WCHAR* title, const TableNormalPoint& start, TableNormalPoint& out) override;
    TableNormalPoint Blank() const override;
    const WCHAR* AddTitle() const override { return u"Добавить нормаль в точке"; }
    const WCHAR* EditTitle() const override { return u"Редактировать нормаль в точке"; }

    LayerBounds box_;
};

// Intervals at points ("нет" for a missing bound); no loading, no extra row.
class IntervalsTable : public RecordTable<IntervalPoint> {
public:
    IntervalsTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue, float maxValue,
                   KVS::DynArray<IntervalPoint>& points);
    void FillRandom() override;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;

private:
    bool Ask(const WCHAR* title, const IntervalPoint& start, IntervalPoint& out) override;
    IntervalPoint Blank() const override { return {0, area_.minX, area_.minY, minValue_, maxValue_}; }
    const WCHAR* AddTitle() const override { return u"Добавить интервал"; }
    const WCHAR* EditTitle() const override { return u"Редактировать интервал"; }

    RandomPoints::Box area_;
    float minValue_;
    float maxValue_;
};

} // namespace Editors
