// The editors of the cube workspace's Z layers: a values table with the
// layer's parameters below it for value and floating layers, an intervals
// table for limit layers. Each works on a copy of the layer, made before
// the table that binds to it, which the caller takes over after "Принять".
#pragma once

#include <memory>

#include "ui/TreeView.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces_extra/cube/CubeModel.h"

namespace Cube {

// "Параметры слоя значений" of a floating layer: "вес слоя" alone.
struct FloatingParamsControls {
    explicit FloatingParamsControls(float weight);
    KVW::NumberEdit weight;
};
class FloatingParamsPanel : private FloatingParamsControls, public KVW::GroupBox {
public:
    explicit FloatingParamsPanel(float weight);
    // False, after a message box naming the field, when the edit holds no number.
    bool Store(HWND owner, float& weight) const;
    KVW::NumberEdit& WeightEdit() noexcept { return FloatingParamsControls::weight; }
};

// The copy a values dialog edits, and its parameter group.
struct ValueLayerCopy {
    explicit ValueLayerCopy(const ZLayerRef& layer);
    ValueLayerCopy(const ValueLayerCopy&) = delete;
    ValueLayerCopy& operator=(const ValueLayerCopy&) = delete;
    ~ValueLayerCopy();
    KVS::WideString name;
    KVS::DynArray<TableValuePoint> points{};
    // The layer's kind and parameters; its points are the table's.
    int32_t kind;
    float weight;
    bool exact;
    std::unique_ptr<Editors::ValueLayerParamsPanel> valueParams;
    std::unique_ptr<FloatingParamsPanel> floatingParams;
    KVW::LayoutItem* ParamsRow() noexcept;
};

// A value layer ("Отметки Z", with "вес слоя" and "точное прохождение в
// точках") or a floating one ("Плавающие Z", "вес слоя" alone), over the
// box's rectangle and height range.
class ValueLayerDialog : private ValueLayerCopy, public Editors::ValuePointsTable {
public:
    // `layer` holds a value or a floating layer.
    ValueLayerDialog(const CubeDomain& d, const ZLayerRef& layer);
    void OnOK() override;
    // The layer as accepted.
    ZLayerRef Result() const;
    Editors::ValueLayerParamsPanel* ValueParams() noexcept { return valueParams.get(); }
    FloatingParamsPanel* FloatingParams() noexcept { return floatingParams.get(); }
};

struct LimitLayerCopy {
    explicit LimitLayerCopy(const PointLimitLayer& layer);
    LimitLayerCopy(const LimitLayerCopy&) = delete;
    LimitLayerCopy& operator=(const LimitLayerCopy&) = delete;
    ~LimitLayerCopy();
    KVS::WideString name;
    KVS::DynArray<IntervalPoint> points{};
};

// A limit layer ("Точечные ограничения Z"): a lower and an upper limit per
// point, "нет" for none.
class PointLimitLayerDialog : private LimitLayerCopy, public Editors::IntervalsTable {
public:
    PointLimitLayerDialog(const CubeDomain& d, const PointLimitLayer& layer);
    PointLimitLayer Result() const;
};

// An area limit ("Редактировать площадное ограничение по Z"): its name, the
// limit and whether it is "максимум" or "минимум"; the rings stay as drawn.
// "Загрузить из файла" has no action and is shown disabled.
// The rings of an area limit: one "штриховка" item per ring, its corners as
// "x; y" children with two decimals.
class RingTree final : public KVW::ModelTreeView {
public:
    explicit RingTree(const std::vector<Ring>& rings);
    int32_t TopCount() override { return static_cast<int32_t>(rings_.size()); }
    void TopText(int32_t index, WCHAR* buffer, int capacity) override;
    int32_t ChildCount(int32_t index) override;
    void ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity) override;

private:
    const std::vector<Ring>& rings_;
};

class AreaZLimitDialog : public KVW::LayoutDialog {
public:
    explicit AreaZLimitDialog(const NamedPolyline& layer);
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    NamedPolyline Result() const { return layer_; }
    KVW::NameEdit& NameControl() noexcept { return name_; }
    KVW::NumberEdit& LimitEdit() noexcept { return limit_; }
    KVW::RadioButton& UpperButton() noexcept { return upper_; }
    KVW::RadioButton& LowerButton() noexcept { return lower_; }
    RingTree& Rings() noexcept { return rings_; }

private:
    NamedPolyline layer_;
    KVW::PushButton load_;
    KVW::NameEdit name_;
    RingTree rings_;
    KVW::NumberEdit limit_;
    KVW::RadioButton upper_;
    KVW::RadioButton lower_;
    KVW::GroupBox group_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

} // namespace Cube
