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

// "Исходные данные" of an attribute: two create buttons, the delete button
// and the list of the working slot's layers.
class AttributeDataPage : public KVW::GroupBox {
public:
    KVW::DelegateListView& List() noexcept { return list_; }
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
    // Runs the point editor of the layer's kind over it.
    bool Run(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer);
    bool Run(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer);
    bool Run(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer);
    // A new layer of the kind under its default name, listed when the editor accepts it.
    template <class Layer>
    void Create(KVW::Window* owner, const char* prefix, int32_t kind, const WCHAR* title);
    KVS::NarrowString DefaultName(const char* prefix, int32_t kind) const;

    const Field2DSettings& settings_;
    const AttributeCellsInfo& cells_;
    LayerList<2>& layers_;
    LayerEditors& editors_;

private:
    void OnActivated(KVW::ListView* list, int32_t row);
    void OnDelete(KVW::Dialog* dialog);
    int32_t LayerRows() { return layers_.Count(); }
    void LayerText(int32_t row, WCHAR* buffer, int32_t capacity);

    KVW::PushButton first_, second_;
    Filler filler_;
    KVW::PushButton delete_;
    KVW::TableLayout buttons_;
    KVW::DelegateListView list_;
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

// What the parameter panel of a slot's dialog edits.
inline DetDependence& PanelRecord(DetAttributeSlot& slot) noexcept { return slot.dependence; }
inline StochAttributeSlot& PanelRecord(StochAttributeSlot& slot) noexcept { return slot; }

// The dialog of one attribute slot: base page, parameter panel and data
// page over a working copy of the slot.
template <class Slot, class Panel, class Data>
class AttributeDialog : public KVW::LayoutDialog {
public:
    AttributeDialog(const Field2DSettings& settings, const Slot& slot, LayerEditors& editors)
        : LayoutDialog(40, 40, 40, 40, 0,
                       {&base_, KVW::RowBreak(), &parameters_, KVW::RowBreak(), &data_, KVW::RowBreak(), &cancel_,
                        &accept_}),
          copy_(slot, work_), base_(settings, work_.propCells),
          parameters_(u"Параметры поля атрибута", PanelRecord(work_)), data_(settings, work_, editors)
    {
    }
    Slot& Working() noexcept { return work_; }
    BaseParamsPage& Base() noexcept { return base_; }
    Panel& Parameters() noexcept { return parameters_; }
    Data& DataPage() noexcept { return data_; }

private:
    struct Copy {
        Copy(const Slot& slot, Slot& work) { CopySlot(slot, work); }
    };
    Slot work_;
    Copy copy_;
    BaseParamsPage base_;
    Panel parameters_;
    Data data_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

using DeterministicAttributeDialog = AttributeDialog<DetAttributeSlot, AttributeAnisotropyPage, DeterministicDataPage>;
using StochasticAttributeDialog = AttributeDialog<StochAttributeSlot, StochasticAttributePanel, StochasticDataPage>;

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
