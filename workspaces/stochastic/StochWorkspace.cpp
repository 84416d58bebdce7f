#include "workspaces/stochastic/StochWorkspace.h"

#include <vector>

#include "app/CalcDialog.h"
#include "base/Exceptions.h"
#include "platform/ui/Shell.h"
#include "project/TemplateStore.h"
#include "workspaces/display/FillLevels.h"
#include "workspaces/display/ReliefDisplay.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/stochastic/StochCalcDialog.h"
#include "workspaces/stochastic/StochRun.h"
#include "app/ProgramIcons.h"

namespace {

constexpr int32_t kInitialLevelCount = 10;

void ShowCheck(KVW::CheckBox& box, bool state)
{
    box.SetState(state);
    box.SetCheck(state);
}

// Copies of the rows of each layer's variations, in the order the layers
// of the kind take them: the k-th layer of a kind the k-th entry.
void CopyVariations(std::vector<KVS::Array<float>>& out, const StochasticLayerList& layers, int32_t kind,
                    const KVS::Array<KVS::Array<KVS::Array<float>>>& v)
{
    int32_t k = 0;
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        if (layers.refs.items[i].kind != kind)
            continue;
        const KVS::Array<KVS::Array<float>>& rows = v.items[k++];
        for (int32_t p = 0; p < rows.count; ++p) {
            const KVS::Array<float>& row = rows.items[p];
            out.emplace_back();
            KVS::AssignGenerated(out.back(), row.count, [&](float* slot, int32_t j) { *slot = row.items[j]; });
        }
    }
}

// Point i of each layer of the kind takes the next copy, in the same order.
void MoveVariations(std::vector<KVS::Array<float>>& copies, size_t& next, StochasticLayerList& layers,
                    int32_t kind) noexcept
{
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        if (layers.refs.items[i].kind != kind)
            continue;
        auto* layer = static_cast<VariationValuesLayer*>(layers.refs.items[i].layer);
        for (int32_t p = 0; p < layer->points.count; ++p) {
            KVS::Array<float>& target = layer->points.items[p].variations;
            KVS::DynArrayFree(target);
            target = copies[next];
            copies[next++] = {};
        }
    }
}

// The copies not moved into a layer.
struct CopiedVariations {
    std::vector<KVS::Array<float>> rows;
    ~CopiedVariations()
    {
        for (KVS::Array<float>& r : rows)
            KVS::DynArrayFree(r);
    }
};

} // namespace

StochWorkspace::StochWorkspace(TemplateStore& templates)
    : model_(&templates), domain_(model_.settings), grid_(model_.settings),
      modelPanel_(model_.dependence, model_.anisotropyAngle, model_.anisotropyPower), data_(model_, editors_),
      page0_(0, 0, 0, 0, 10, {&domain_, &grid_, &modelPanel_, &data_}), view_(model_),
      pages_(0, 0, 0, 0, {&page0_, &view_}),
      paramsToggle_(false, u"Параметры сплайна", KVW::Sized(45, 30, 2, true), BS_PUSHLIKE | BS_MULTILINE),
      viewToggle_(false, u"Просмотр", KVW::Sized(45, 30, 2, true), BS_PUSHLIKE),
      calculate_(u"Вычислить", KVW::Sized(100, 30, 2, true)), finish_(u"Завершить", KVW::Sized(100, 16, 2, true)),
      panel_(2, 2, 2, 2, 6, {&paramsToggle_, &viewToggle_, &calculate_, &finish_}),
      root_(40, 40, 40, 40, 9, {&pages_, &panel_})
{
    for (KVW::CheckBox* t : {&paramsToggle_, &viewToggle_})
        t->SetChangeHandler(KVS::Closure::CreateMember(this, &StochWorkspace::OnToggle));
    calculate_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](StochWorkspace* w, KVW::CommandLink*, KVW::Message*) { w->OnCalculate(); }));
    finish_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](StochWorkspace* w, KVW::Dialog*) { w->OnOK(); }));
    view_.DisplayButton().SetClickHandler(KVS::Closure::CreateMember(this, &StochWorkspace::OnDisplay));
}

StochWorkspace::~StochWorkspace() = default;

bool StochWorkspace::OnInitDialog(KVW::Window*)
{
    ShowProgramIcons(GetHandle());
    root_.OnInit(this);
    calculate_.SetNote(u"стохастические реализации");
    return true;
}

void StochWorkspace::OnOK()
{
    root_.OnClose(this);
    Dialog::OnOK();
}

void StochWorkspace::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

void StochWorkspace::OnToggle(KVW::CheckBox* box) { SelectPage(box == &paramsToggle_ ? 0 : 1); }

void StochWorkspace::SelectPage(int32_t page)
{
    KVW::CheckBox& on = page == 0 ? paramsToggle_ : viewToggle_;
    KVW::CheckBox& off = page == 0 ? viewToggle_ : paramsToggle_;
    if (on.State())
        return;
    ShowCheck(on, true);
    ShowCheck(off, false);
    pages_.SelectPage(page);
}

void StochWorkspace::OnCalculate()
{
    SelectPage(1);
    bool stored = false;
    try {
        StochCalcDialog dialog(model_.settings.cells.basePower, model_.settings.cells.cellsMul);
        AssembleStochTaskInput(dialog.Input(), model_, IsAvxStateEnabled());
        if (dialog.RunModal(u"Вычисление !!!", this) && StochOutcomeFits(dialog.Outcome(), model_)) {
            StoreResults(dialog.Outcome());
            stored = true;
        }
    } catch (...) {
        // A model the task cannot be built from, or a result that cannot be
        // kept: the window, the model and the earlier results stay.
    }
    if (!stored)
        MessageBoxW(GetHandle(), u"Ошибка вычисления.", u"Ошибка!!!", MB_ICONERROR);
}

void StochWorkspace::StoreResults(StochOutcome& outcome)
{
    // Everything that can fail comes before anything of the model changes.
    CopiedVariations copies;
    CopyVariations(copies.rows, model_.layers, kApproxValuesKind, outcome.referenceVariations);
    CopyVariations(copies.rows, model_.layers, kModelValuesKind, outcome.modelVariations);
    if (model_.decoration.fillLevels.count == 0)
        InitFillLevels(model_.decoration, model_.settings.cells.minValue, model_.settings.cells.maxValue,
                       kInitialLevelCount);
    size_t next = 0;
    MoveVariations(copies.rows, next, model_.layers, kApproxValuesKind);
    MoveVariations(copies.rows, next, model_.layers, kModelValuesKind);
    view_.TakeRealisations(outcome.realisations);
    view_.Repaint();
}

void StochWorkspace::OnDisplay(KVW::Dialog*)
{
    const CellsInfo& c = model_.settings.cells;
    const float range[2] = {c.minValue, c.maxValue};
    Editors::Guarded(GetHandle(), [&] {
        if (ReliefDisplayDialog::Open(this, u"Параметры отображения поверхности",
                                      ReliefDisplayDialog::Arrangement::kOneTable, range, model_.decoration))
            view_.Repaint();
    });
}

// ---------------------------------------------------------------------------

void Stochastic::RunWorkspace(TemplateStore& templates, const WCHAR* title)
{
    StochWorkspace workspace(templates);
    workspace.RunModal(title, nullptr);
}
