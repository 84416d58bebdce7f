/*
 * Builds the modal tables that edit a caller's points and name in place, together with the small
 * dialogs that ask for one point. A table's constructor passes its columns and the caller's array
 * down to RecordTable, then lays out the rows below the list. RecordTable's add and edit actions
 * call back into Ask, while the list calls PointCellText for the cells it shows. A random fill or
 * a load changes the whole array and must then call SetRowCount so that the list follows. Nothing
 * here puts the old points back on cancel, because edits go straight into the caller's array.
 */
#include "workspaces/editors/PointTables.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/User.h"
#include "ui/Pickers.h"
#include "workspaces/editors/IntervalsLayerDialog.h"
#include "workspaces/editors/NormalsLayerDialog.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

namespace {

// The list keeps a pointer to its column table, so these live at namespace scope. They are passed
// on as plain pointers with a separate count, so adding a column also means changing the 5 in the
// constructors that use the table.
const PointColumn kTableValueColumns[] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Значение", 60}, {u"Ошибка", -1}};
const PointColumn kValue3DColumns[] = {
    {u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Координата Z", 60}, {u"Значение", -1}};

} // namespace

// ---- the point dialogs ----

PointBoxesDialog::PointBoxesDialog(std::initializer_list<Box> boxes)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      count_(boxes.size() < kMaxBoxes ? static_cast<int>(boxes.size()) : kMaxBoxes),
      edits_{FloatEdit(count_ > 0 ? boxes.begin()[0].caption : u""),
             FloatEdit(count_ > 1 ? boxes.begin()[1].caption : u""),
             FloatEdit(count_ > 2 ? boxes.begin()[2].caption : u""),
             FloatEdit(count_ > 3 ? boxes.begin()[3].caption : u"")}
{
    // Sized for the largest case: four boxes take 3 items each, and the gap, a row break, the two
    // buttons and the closing null take 5 more, 17 in all.
    KVW::LayoutItem* items[3 * kMaxBoxes + 5];
    int n = 0;
    // Only the first count_ edits are filled and laid out; the others exist with empty captions
    // because the array has a fixed size.
    for (int i = 0; i < count_; ++i) {
        edits_[i].SetFloat(boxes.begin()[i].value);
        items[n++] = &edits_[i];
        items[n++] = &edits_[i].Caption();
        items[n++] = KVW::RowBreak();
    }
    items[n++] = &gap_;
    items[n++] = KVW::RowBreak();
    items[n++] = &cancel_;
    items[n++] = &accept_;
    items[n] = nullptr;
    Root().SetItems(items);
}

void PointBoxesDialog::OnOK()
{
    // The boxes are checked one at a time in display order, and the first one refused returns
    // before the base OnOK is reached.
    for (int i = 0; i < count_; ++i)
        if (!AcceptableNumbers(GetHandle(), {&edits_[i]}))
            return;
    LayoutDialog::OnOK();
}

TablePointDialog::TablePointDialog(float x, float y, float value)
    : PointBoxesDialog({{u"Координата X", x}, {u"Координата Y", y}, {u"Значение", value}})
{
}

TablePoint3DDialog::TablePoint3DDialog(float x, float y, float z, float value)
    : PointBoxesDialog({{u"Координата X", x}, {u"Координата Y", y}, {u"Координата Z", z}, {u"Значение", value}})
{
}

// ---- the shared part ----

TableDialog::TableDialog(const PointColumn* columns, int32_t columnCount, KVS::WideString& name, TableLoad load)
    : PointEditor(columns, columnCount, name.Text(), load != TableLoad::Disabled), nameText_(name)
{
}

void TableDialog::LayOut(std::initializer_list<KVW::LayoutItem*> own, KVW::LayoutItem* extraRow)
{
    std::vector<KVW::LayoutItem*> rest(own.begin(), own.end());
    // Tables without a row of their own pass an empty list, which must not add a row break.
    if (own.size() > 0)
        rest.push_back(KVW::RowBreak());
    if (extraRow) {
        rest.push_back(extraRow);
        rest.push_back(KVW::RowBreak());
    }
    rest.push_back(&cancel_);
    rest.push_back(&accept_);
    SetRows(rest);
}

void TableDialog::LoadFromFile()
{
    KVS::WideString path;
    if (ChooseCsv(path))
        LoadFromPath(path.Text());
}

void TableDialog::LoadFromPath(const WCHAR* path)
{
    // The path becomes the layer's name, which holds fewer characters.
    if (!path || KVS::WideLength(path) >= PointFiles::kPathLimit) {
        // Called for its message only; nothing has been read or changed at this point.
        ImportSucceeded(KVS::NarrowString(PointFiles::kPathTooLong));
        return;
    }
    // Reading comes before the name is touched, so a failed load keeps the old name both in the
    // edit and in the caller's string.
    if (!ImportSucceeded(ReadFile(path)))
        return;
    // Both copies of the name have to change: OnOK later writes name_.Name() over nameText_, so a
    // path stored only in nameText_ would be lost on accepting.
    KVS::WideString::AssignName(nameText_, path);
    name_.SetName(path);
    // Without a window there is no shown text to replace, and the name stored by SetName is
    // enough.
    if (name_.GetHandle())
        name_.SetText(name_.Name());
    list_.SetRowCount();
}

void TableDialog::OnOK()
{
    // A typed name reaches the caller only here, unlike the points, which were changed as they
    // were edited.
    KVS::WideString::AssignName(nameText_, name_.Name());
    LayoutDialog::OnOK();
}

// ---- values at points of a plane ----

ValuePointsTable::ValuePointsTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue,
                                   float maxValue, KVS::DynArray<TableValuePoint>& points,
                                   KVW::LayoutItem* extraRow)
    : RecordTable(kTableValueColumns, 5, name, TableLoad::PointLines, points),
      area_(area),
      minValue_(minValue),
      maxValue_(maxValue),
      decimals_(list_)
{
    LayOut({&decimals_.spring, &decimals_.edit.Caption(), &decimals_.edit, &decimals_.spin}, extraRow);
}

void ValuePointsTable::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    // ItemText asks only for rows below PointRows(), so the row is not tested again here.
    const TableValuePoint& p = points_[row];
    WriteValueCell(decimals_.format, column, p.id, p.x, p.y, p.value, p.fit, buffer, capacity);
}

KVS::NarrowString ValuePointsTable::ReadFile(const WCHAR* path)
{
    return PointFiles::LoadPointLines(path, points_);
}

void ValuePointsTable::FillRandom()
{
    FillRandomValues(points_, area_, minValue_, maxValue_);
}

bool ValuePointsTable::Ask(const WCHAR* title, const TableValuePoint& start, TableValuePoint& out)
{
    TablePointDialog dialog(start.x, start.y, start.value);
    if (!dialog.RunModal(title, this))
        return false;
    // Id 0 stands for a point not numbered yet, since Renumber gives ids from 1. The fit is not
    // taken over from start, because it belonged to the old coordinates and value.
    out = TableValuePoint{0, dialog.X(), dialog.Y(), dialog.Value(), NotComputed()};
    return true;
}

// ---- values with variations ----

VariationValuesTable::VariationValuesTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue,
                                           float maxValue, KVS::DynArray<TableVariationPoint>& points,
                                           KVW::LayoutItem* extraRow)
    : RecordTable(kTableValueColumns, 5, name, TableLoad::PointLines, points),
      area_(area),
      minValue_(minValue),
      maxValue_(maxValue),
      variation_(list_),
      decimals_(list_)
{
    // The click goes through OnExport, which wraps Export in Guarded; code that calls Export
    // directly has to handle its exceptions itself.
    variation_.exportButton.SetClickHandler(KVS::Closure::CreateMember(this, &VariationValuesTable::OnExport));
    LayOut({&variation_.exportButton, &variation_.edit, &variation_.spin, &variation_.edit.Caption(),
            &decimals_.edit.Caption(), &decimals_.edit, &decimals_.spin},
           extraRow);
}

bool VariationValuesTable::OnInitDialog(KVW::Window* focus)
{
    const bool result = RecordTable::OnInitDialog(focus);
    // The point with the most fitted values sets the range: counts of 0, 3 and 5 give variations 1
    // to 5. With no points or no fitted values this stays 0, and Start disables the export.
    int32_t most = 0;
    for (const TableVariationPoint& p : points_)
        most = std::max(most, p.variations.count);
    variation_.Start(most);
    return result;
}

void VariationValuesTable::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const TableVariationPoint& p = points_[row];
    const int32_t v = variation_.Variation();
    // Variations count from 1 and the array from 0. With variation 4 chosen, a point holding 5
    // values uses items[3], while one holding 3 gets NotComputed() instead of a read past its end.
    const float fit = p.variations.count >= v ? p.variations.items[v - 1] : NotComputed();
    WriteValueCell(decimals_.format, column, p.id, p.x, p.y, p.value, fit, buffer, capacity);
}

KVS::NarrowString VariationValuesTable::ReadFile(const WCHAR* path)
{
    return PointFiles::LoadPointLines(path, points_);
}

void VariationValuesTable::FillRandom()
{
    FillRandomValues(points_, area_, minValue_, maxValue_);
}

void VariationValuesTable::Export()
{
    KVS::WideString path;
    // The export takes the variation chosen at this moment; a cancelled save dialog writes
    // nothing.
    if (KVW::ShowSaveFileDialog(this, PointFiles::kFilterName, PointFiles::kFilterPattern, path))
        PointFiles::ExportVariation(path.Text(), points_, variation_.Variation());
}

bool VariationValuesTable::Ask(const WCHAR* title, const TableVariationPoint& start, TableVariationPoint& out)
{
    TablePointDialog dialog(start.x, start.y, start.value);
    if (!dialog.RunModal(title, this))
        return false;
    // The record gets an empty array and not start's: those values were fitted to the old point,
    // and EditPoint clears that array through Release right after this returns.
    out = TableVariationPoint{0, dialog.X(), dialog.Y(), dialog.Value(), KVS::Array<float>{}};
    return true;
}

// ---- values at points of a box ----

Values3DTable::Values3DTable(KVS::WideString& name, const RandomPoints::Box3& box, float minValue, float maxValue,
                             KVS::DynArray<ValuePoint3D>& points, KVW::LayoutItem* extraRow)
    : RecordTable(kValue3DColumns, 5, name, TableLoad::PointLines, points),
      box_(box),
      minValue_(minValue),
      maxValue_(maxValue)
{
    LayOut({}, extraRow);
}

void Values3DTable::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const ValuePoint3D& p = points_[row];
    // Column 0 is the id, so column 1 reads fields[0] and column 4 reads fields[3]. Other columns
    // leave the buffer as it came, which ItemText has already made an empty string.
    const float fields[] = {p.x, p.y, p.z, p.value};
    if (column == 0)
        WriteId(p.id, buffer, capacity);
    else if (column >= 1 && column <= 4)
        WriteFixed2(fields[column - 1], buffer, capacity);
}

KVS::NarrowString Values3DTable::ReadFile(const WCHAR* path)
{
    return PointFiles::LoadPointLines(path, points_);
}

// The caller supplies the dialog, so both 3D tables share the run and the fill while starting with
// different captions and values. Cancelling leaves the points alone.
void Values3DTable::FillRandomWith(RandomPointsDialog& dialog)
{
    if (!dialog.RunModal(u"Случайные точки", this))
        return;
    RandomPoints::Fill(points_, dialog.Count(), box_, RandomPoints::Range{dialog.From(), dialog.To()});
    list_.SetRowCount();
}

void Values3DTable::FillRandom()
{
    RandomPointsDialog dialog(minValue_, maxValue_, RandomPointsDialog::kExactValues);
    FillRandomWith(dialog);
}

bool Values3DTable::Ask(const WCHAR* title, const ValuePoint3D& start, ValuePoint3D& out)
{
    TablePoint3DDialog dialog(start.x, start.y, start.z, start.value);
    if (!dialog.RunModal(title, this))
        return false;
    out = ValuePoint3D{0, dialog.X(), dialog.Y(), dialog.Z(), dialog.Value(), NotComputed()};
    return true;
}

ZLevelValuesTable::ZLevelValuesTable(KVS::WideString& name, const RandomPoints::Box3& box,
                                     KVS::DynArray<ValuePoint3D>& points, KVW::LayoutItem* extraRow)
    : Values3DTable(name, box, 0.0f, 1.0f, points, extraRow)
{
}

void ZLevelValuesTable::FillRandom()
{
    // This replaces the base fill, so the 0 and 1 given to the base constructor do not reach this
    // dialog; a different starting range has to be set here.
    RandomPointsDialog dialog(0.0f, 1.0f, RandomPointsDialog::kExactValues, u"Минимальное значение",
                              u"Максимальное значение");
    FillRandomWith(dialog);
}

// ---- normals at points ----

NormalsTable::NormalsTable(KVS::WideString& name, const LayerBounds& box, KVS::DynArray<TableNormalPoint>& points,
                           KVW::LayoutItem* extraRow)
    : RecordTable(kNormalColumns, 7, name, TableLoad::Disabled, points), box_(box)
{
    LayOut({}, extraRow);
}

void NormalsTable::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    const TableNormalPoint& p = points_[row];
    WriteNormalCell(p.id, {p.x, p.y, p.nx, p.ny, p.nz, p.value}, column, buffer, capacity);
}

TableNormalPoint NormalsTable::Blank() const
{
    // The normal starts as (0, 0, 1), a unit vector along z, so the dialog does not open on a
    // normal of zero length.
    return {0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, NotComputed()};
}

bool NormalsTable::Ask(const WCHAR* title, const TableNormalPoint& start, TableNormalPoint& out)
{
    NormalAtPoint typed;
    if (!AskNormal(this, title, {start.x, start.y, {start.nx, start.ny, start.nz, start.value}}, typed))
        return false;
    const NormalAndValue& r = typed.normal;
    // The last four fields are reset to the same values as in Blank, so nothing held there for the
    // old normal is carried over.
    out = TableNormalPoint{0, typed.x, typed.y, r.nx, r.ny, r.nz, r.value, 0.0f, 0.0f, 0.0f, NotComputed()};
    return true;
}

void NormalsTable::FillRandom()
{
    RandomPointsDialog dialog(box_.minValue, box_.maxValue);
    if (!dialog.RunModal(u"Случайные нормали в точках", this))
        return;
    // The entries are nx, ny, nz and the value. Equal low and high entries hold the normal at (0,
    // 0, 1), so apart from the position only the value varies: for a typed range of 2 to 7, low[3]
    // is 2 and high[3] is 7.
    const float low[4] = {0.0f, 0.0f, 1.0f, dialog.From()};
    const float high[4] = {0.0f, 0.0f, 1.0f, dialog.To()};
    RandomPoints::Fill(points_, dialog.Count(), RandomPoints::Box{box_.minX, box_.minY, box_.maxX, box_.maxY}, low,
                       high);
    list_.SetRowCount();
}

// ---- intervals at points ----

IntervalsTable::IntervalsTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue, float maxValue,
                               KVS::DynArray<IntervalPoint>& points)
    : RecordTable(kIntervalColumns, 5, name, TableLoad::Disabled, points),
      area_(area),
      minValue_(minValue),
      maxValue_(maxValue)
{
    // With no row of its own and no extra row, only the two buttons follow the list.
    LayOut({}, nullptr);
}

void IntervalsTable::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    WriteIntervalCell(points_[row], column, buffer, capacity);
}

bool IntervalsTable::Ask(const WCHAR* title, const IntervalPoint& start, IntervalPoint& out)
{
    return AskInterval(this, title, start, minValue_, maxValue_, out);
}

void IntervalsTable::FillRandom()
{
    RandomIntervalsDialog dialog(minValue_, maxValue_);
    if (!dialog.RunModal(u"Случайные интервалы", this))
        return;
    // The bounds come from what was entered in the dialog; minValue_ and maxValue_ only set it up,
    // and the positions come from area_.
    RandomPoints::Fill(points_, dialog.Count(), area_, dialog.Lower(), dialog.Upper());
    list_.SetRowCount();
}

} // namespace Editors
