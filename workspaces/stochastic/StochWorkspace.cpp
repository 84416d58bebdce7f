#include "workspaces/stochastic/StochWorkspace.h"

#include <memory>
#include <vector>

#include "jobs/CalcReport.h"
#include "workspaces/core/AvxState.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/field2d/MemoryEstimate.h"
#include "platform/ui/Shell.h"
#include "project/TemplateStore.h"
#include "workspaces/display/FillLevels.h"
#include "workspaces/display/ReliefDisplay.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/stochastic/StochCalcDialog.h"
#include "workspaces/stochastic/StochRun.h"

namespace {

constexpr int32_t kInitialLevelCount = 10;

std::unique_ptr<Shell::CommandPanel> MakePanel()
{
    return std::make_unique<Shell::CommandPanel>(
        std::initializer_list<Shell::ToggleSpec>{{u"Параметры сплайна", KVW::Sized(45, 30, 2, true)},
                                                 {u"Просмотр", KVW::Sized(45, 30, 2, true), false}},
        KVW::Sized(100, 30, 2, true), std::initializer_list<Shell::ButtonSpec>{}, KVW::Sized(100, 16, 2, true));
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
    : WorkspaceWindow({&page0_, &view_}, MakePanel(), u"стохастические реализации"), model_(&templates), domain_(model_.settings), grid_(model_.settings),
      modelPanel_(model_.dependence, model_.anisotropyAngle, model_.anisotropyPower), data_(model_, editors_),
      page0_(0, 0, 0, 0, 10, {&domain_, &grid_, &modelPanel_, &data_}), view_(model_)
{
    view_.DisplayButton().SetClickHandler(KVS::Closure::CreateMember(this, &StochWorkspace::OnDisplay));
}

StochWorkspace::~StochWorkspace() = default;

void StochWorkspace::OnCalculate()
{
    if (const Pages::ShownRefusal refusal = Pages::FirstRefusal({domain_.Refusal(), grid_.Refusal()})) {
        MessageBoxW(GetHandle(), Pages::RefusedCalcMessage(refusal).c_str(), u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    if (RefuseTooLarge())
        return;
    SelectPage(1);
    // A model the task cannot be built from, or a result that cannot be
    // kept, fails the calculation as an abort does: the window, the model
    // and the earlier results stay, and the user is told either way.
    RunCalculation(
        this, CalcFailureReport::Always,
        [&] {
            auto dialog =
                std::make_unique<StochCalcDialog>(model_.settings.cells.basePower, model_.settings.cells.cellsMul);
            AssembleStochTaskInput(dialog->Input(), model_, IsAvxStateEnabled());
            dialog->SetModel(&model_);
            return dialog;
        },
        [&](StochCalcDialog& dialog) {
            if (!StochOutcomeFits(dialog.Outcome(), model_))
                return false;
            StoreResults(dialog.Outcome());
            return true;
        });
}

bool StochWorkspace::RefuseTooLarge()
{
    FlatProcess2DInputF input{};
    const KVS::ScopeGuard free([&] { FlatProcess2DInputF::DestroyMembers(&input); });
    // A model the task cannot be built from is the run's to report.
    if (KVS::GuardedCall([&] { AssembleStochTaskInput(input, model_, false); }) < 0)
        return false;
    // The earlier realisations stay until the new ones replace them.
    const uint64_t machine = UsableMemoryBytes();
    const uint64_t held = StochRealisationBytes(view_.Shown()) + StochArraysBytes(view_.Prepared());
    const std::u16string text = StochMemoryRefusal(input, model_, machine > held ? machine - held : 0);
    if (text.empty())
        return false;
    MessageBoxW(GetHandle(), text.c_str(), u"Ошибка!!!", MB_ICONERROR);
    return true;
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
    view_.TakeRealisations(outcome.realisations, outcome.arrays);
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
