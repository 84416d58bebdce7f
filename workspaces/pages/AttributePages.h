// The anisotropic attribute fields of a 2D field: the page that switches
// each of the three slots between none, deterministic and stochastic, and
// the dialogs that edit one slot on a complete working copy (value
// interval, parameters, source layers), handed back on Accept.
#pragma once

#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "workspaces/pages/GridPages.h"
#include "workspaces/pages/SurfacePanels.h"

namespace Pages {

// The field's box and the attribute's value range, for the point editors.
struct LayerEditArea {
    float minX, minY, maxX, maxY;
    float minValue, maxValue;
};

// The point editors the data pages open. Each runs modally over the layer
// it is given and returns true when the user accepted; only then has the
// layer changed (name, points and scalars).
class LayerEditors {
public:
    virtual bool EditValues(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer,
                            const LayerEditArea& area) = 0;
    virtual bool EditIntervals(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer,
                               const LayerEditArea& area) = 0;
    virtual bool EditVariations(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer,
                                const LayerEditArea& area) = 0;

protected:
    ~LayerEditors() = default;
};

// Deep copies of a slot (layers included; EInternal for a layer of an
// unknown kind, and nothing of the copy is kept after a throw) and the
// hand-over of a working copy: the template name and the layers move,
// everything else is copied.
void CopySlot(const DetAttributeSlot& from, DetAttributeSlot& to);
void CopySlot(const StochAttributeSlot& from, StochAttributeSlot& to);
void MoveAssign(DetAttributeSlot& slot, DetAttributeSlot& working) noexcept;
void MoveAssign(StochAttributeSlot& slot, StochAttributeSlot& working) noexcept;

// One column of layer names; several rows may be selected.
class LayerListView : public KVW::ListView {
public:
    explicit LayerListView(LayerList<2>& layers) noexcept;
    int32_t ColumnCount() override { return 1; }
    int32_t RowCount() override { return layers_.Count(); }
    int16_t ColumnWidth(int32_t) override { return -1; }
    LPCWSTR ColumnTitle(int32_t) override { return nullptr; }
    LPCWSTR ItemText(int32_t row, int32_t column) override;

private:
    LayerList<2>& layers_;
    WCHAR buffer_[260] = {};
};

// "Исходные данные" of an attribute: two create buttons, the delete button
// and the list of the working slot's layers.
class AttributeDataPage : public KVW::GroupBox {
public:
    LayerListView& List() noexcept { return list_; }
    KVW::PushButton& FirstButton() noexcept { return first_; }
    KVW::PushButton& SecondButton() noexcept { return second_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }

protected:
    AttributeDataPage(const Field2DSettings& settings, const AttributeCellsInfo& cells, LayerList<2>& layers,
                      LayerEditors& editors, const WCHAR* first, const WCHAR* second, const WCHAR* remove,
                      bool multiline);
    virtual void EditLayer(KVW::Window* owner, int32_t row) = 0;
    LayerEditArea Area() const noexcept;
    // Appends the new layer of a kind (1 or 2), counts it and shows it.
    void AppendCreated(int32_t kind, SourceLayer* layer);
    KVS::NarrowString DefaultName(const char* prefix, int32_t kind) const;

    const Field2DSettings& settings_;
    const AttributeCellsInfo& cells_;
    LayerList<2>& layers_;
    LayerEditors& editors_;

private:
    void OnActivated(KVW::ListView* list, int32_t row);
    void OnDelete(KVW::Dialog* dialog);

    KVW::PushButton first_, second_;
    Filler filler_;
    KVW::PushButton delete_;
    KVW::TableLayout buttons_;
    LayerListView list_;
};

class DeterministicDataPage : public AttributeDataPage {
public:
    DeterministicDataPage(const Field2DSettings& settings, DetAttributeSlot& slot, LayerEditors& editors);

private:
    void EditLayer(KVW::Window* owner, int32_t row) override;
    void OnValues(KVW::Dialog* dialog);
    void OnIntervals(KVW::Dialog* dialog);
};

class StochasticDataPage : public AttributeDataPage {
public:
    StochasticDataPage(const Field2DSettings& settings, StochAttributeSlot& slot, LayerEditors& editors);

private:
    void EditLayer(KVW::Window* owner, int32_t row) override;
    void OnModelValues(KVW::Dialog* dialog);
    void OnReferenceValues(KVW::Dialog* dialog);
};

class DeterministicAttributeDialog : public KVW::LayoutDialog {
public:
    DeterministicAttributeDialog(const Field2DSettings& settings, const DetAttributeSlot& slot,
                                 LayerEditors& editors);
    DetAttributeSlot& Working() noexcept { return work_; }
    BaseParamsPage& Base() noexcept { return base_; }
    AttributeAnisotropyPage& Parameters() noexcept { return parameters_; }
    DeterministicDataPage& Data() noexcept { return data_; }

private:
    struct Copy {
        Copy(const DetAttributeSlot& slot, DetAttributeSlot& work) { CopySlot(slot, work); }
    };
    DetAttributeSlot work_;
    Copy copy_;
    BaseParamsPage base_;
    AttributeAnisotropyPage parameters_;
    DeterministicDataPage data_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class StochasticAttributeDialog : public KVW::LayoutDialog {
public:
    StochasticAttributeDialog(const Field2DSettings& settings, const StochAttributeSlot& slot, LayerEditors& editors);
    StochAttributeSlot& Working() noexcept { return work_; }
    BaseParamsPage& Base() noexcept { return base_; }
    StochasticAttributePanel& Parameters() noexcept { return parameters_; }
    StochasticDataPage& Data() noexcept { return data_; }

private:
    struct Copy {
        Copy(const StochAttributeSlot& slot, StochAttributeSlot& work) { CopySlot(slot, work); }
    };
    StochAttributeSlot work_;
    Copy copy_;
    BaseParamsPage base_;
    StochasticAttributePanel parameters_;
    StochasticDataPage data_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class AttributeFieldsPage;

// One slot's row: its button and its three-way choice.
class AttributeSlotRow {
public:
    AttributeSlotRow(AttributeFieldsPage& page, int32_t slot);
    KVW::PushButton& Button() noexcept { return button_; }
    KVW::RadioButton& None() noexcept { return none_; }
    KVW::RadioButton& Deterministic() noexcept { return deterministic_; }
    KVW::RadioButton& Stochastic() noexcept { return stochastic_; }

private:
    friend class AttributeFieldsPage;
    void OnNone(KVW::RadioButton* radio, bool checked);
    void OnDeterministic(KVW::RadioButton* radio, bool checked);
    void OnStochastic(KVW::RadioButton* radio, bool checked);
    void OnEdit(KVW::Dialog* dialog);
    void Choose(bool deterministic, bool stochastic);

    AttributeFieldsPage& page_;
    int32_t slot_;
    KVW::PushButton button_;
    KVW::RadioButton none_, deterministic_, stochastic_;
};

class AttributeFieldsPage : public KVW::GroupBox {
public:
    AttributeFieldsPage(Field2DSettings& settings, DetAttributeSlot* detSlots, StochAttributeSlot* stochSlots,
                        LayerEditors& editors);
    void OnInit(KVW::Dialog* dialog) override;
    AttributeSlotRow& Row(int32_t slot) noexcept { return rows_[slot]; }

private:
    friend class AttributeSlotRow;
    Field2DSettings& settings_;
    DetAttributeSlot* det_;
    StochAttributeSlot* stoch_;
    LayerEditors& editors_;
    AttributeSlotRow rows_[Field2DModel::kSlotCount];
};

} // namespace Pages
