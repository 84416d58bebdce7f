// The editor of a named list of Z points bounded by a world box: the
// buttons "Загрузить из файла", "*", "+", "-", "№", the name, the list of
// points and "Отмена"/"Принять". It edits the caller's set in place, so the
// caller hands it a working copy and keeps or drops it by the result of
// Dialog::RunModal, which it runs with a title of its own.
#pragma once

#include "workspaces/editors/PointTables.h"
#include "workspaces_extra/zpoints/ZPoints.h"

namespace ZPoints {

// "Случайные точки": "количество" alone (1..1000000, 10 at start).
class RandomCountDialog : public KVW::LayoutDialog {
public:
    RandomCountDialog();
    void OnOK() override;
    int32_t Count() const noexcept { return count_.edit.IntValue(); }
    KVW::NumberEdit& CountEdit() noexcept { return count_.edit; }

private:
    Editors::CountRow count_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class ZPointListDialog : public Editors::RecordTable<ZPoint> {
public:
    // extra: a layout item of the caller placed alone in a row above the
    // closing buttons, or null.
    ZPointListDialog(const WorldBox& box, ZPointSet& set, KVW::LayoutItem* extra = nullptr);

    // "*": the count, then that many points over the box.
    void FillRandom() override;
    // "+": a point typed in the point dialog, appended and marked.
    void AddPoint() override;
    // "Принять" refuses a point outside the box with a message naming its
    // row, and the dialog stays open.
    void OnOK() override;

    // The refusal of "Принять" for the set as it is now, empty when there is
    // none: "Точка в строке N лежит вне области." with N from 1.
    static KVS::WideString OutsideMessage(const ZPointSet& set, const WorldBox& box);

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    KVS::NarrowString ReadFile(const WCHAR* path) override { return set_.Load(path); }

private:
    bool Ask(const WCHAR* title, const ZPoint& start, ZPoint& out) override;
    ZPoint Blank() const override { return ZPoint{0, 0.0f, 0.0f, 0.0f, 0, 0.0f}; }

    WorldBox box_;
    ZPointSet& set_;
};

} // namespace ZPoints
