/*
 * Connects the edits of three pages to the shared field settings and, for BaseParamsPage, to one
 * attribute's own record. Typed values arrive through EditBinding or SpinField; box limits and
 * cell counts then go through setters that can turn them down, while value limits and multipliers
 * are stored directly. Changes made elsewhere come back through the listener lists in the
 * settings, which DomainPage and GridParamsPage join on construction and leave on destruction, so
 * the settings must outlive both pages. The step is only shown, recomputed from the stored values.
 */
#include "workspaces/pages/GridPages.h"

#include "base/Owned.h"

namespace Pages {

namespace {

constexpr KVW::ControlGeometry kEdit{80, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kSecondEdit{80, 12, 30, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry Label(int16_t width) { return KVW::ControlGeometry{width, 12, 2, 2, 2, 2, false, false}; }
constexpr KVW::ControlGeometry kCount{40, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kSecondCount{40, 12, 30, 2, 2, 2, false, false};
// The step is derived from the box, the X count and the multiplier, so its edit accepts no typing.
constexpr DWORD kStepStyle = ES_READONLY | WS_DISABLED;

// Registers a listener that the page removes again by identity.
KVS::Closure* Listen(KVS::ListenerList& list, KVS::Closure* closure)
{
    // The caller must keep the returned pointer: it is the only key its destructor has for taking
    // the listener off the list.
    list.Add(closure);
    return closure;
}

// Stores a valid pair; true when it did.
bool TakePair(float& low, float& high, const KVW::NumberEdit* minimum, const KVW::NumberEdit* maximum, bool valid)
{
    // An invalid pair leaves both limits as they were, so the settings keep the last valid
    // interval while the edits show something else.
    if (!valid)
        return false;
    low = minimum->FloatValue();
    high = maximum->FloatValue();
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

DomainPage::DomainPage(Field2DSettings& settings)
    : GroupBox(u"Область определения", 2, 2, 2, 2, 7,
               {&minX_, &minX_.Caption(), &maxX_, &maxX_.Caption(), KVW::RowBreak(), &minY_, &minY_.Caption(), &maxY_,
                &maxY_.Caption(), KVW::RowBreak(), &minValue_, &minValue_.Caption(), &maxValue_,
                &maxValue_.Caption()}),
      settings_(settings), minX_(KVW::EditForm::Float, u"Х начало области", kEdit, Label(80)),
      maxX_(KVW::EditForm::Float, u"X конец области", kSecondEdit, Label(80)),
      minY_(KVW::EditForm::Float, u"Y начало области", kEdit, Label(80)),
      maxY_(KVW::EditForm::Float, u"Y конец области", kSecondEdit, Label(80)),
      minValue_(KVW::EditForm::Float, u"значение минимум", kEdit, Label(80)),
      maxValue_(KVW::EditForm::Float, u"значение максимум", kSecondEdit, Label(80)), xPair_(minX_, maxX_),
      yPair_(minY_, maxY_), valuePair_(minValue_, maxValue_)
{
    // Filled before the owner handlers are attached, so showing the initial values cannot write
    // back into the settings.
    ShowDomain();
    xPair_.SetOwnerHandler(KVS::Closure::CreateMember(this, &DomainPage::OnXPair));
    yPair_.SetOwnerHandler(KVS::Closure::CreateMember(this, &DomainPage::OnYPair));
    valuePair_.SetOwnerHandler(KVS::Closure::CreateMember(this, &DomainPage::OnValuePair));
    // Registered as the last step: if anything earlier throws, the destructor does not run and no
    // listener to a dead page stays in the list.
    domainListener_ = Listen(settings.domainListeners, KVS::Closure::CreateMember(this, &DomainPage::OnDomainReplaced));
}

DomainPage::~DomainPage() { settings_.domainListeners.Remove(domainListener_); }

void DomainPage::OnInit(KVW::Dialog* dialog)
{
    // The edits are filled again here because the settings may have changed between construction
    // and the opening of the dialog.
    GroupBox::OnInit(dialog);
    ShowDomain();
}

void DomainPage::ShowDomain()
{
    const CellsInfo& c = settings_.cells;
    minX_.SetFloat(c.minX);
    maxX_.SetFloat(c.maxX);
    minY_.SetFloat(c.minY);
    maxY_.SetFloat(c.maxY);
    minValue_.SetFloat(c.minValue);
    maxValue_.SetFloat(c.maxValue);
}

// A box whose grid would leave the counts the grid page takes is refused.
void DomainPage::OnXPair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    // An invalid pair never reaches SetDomainX. Refuse works only from inside this handler, since
    // EditBinding clears the flag just before the call and reads it right after.
    if (valid && !SetDomainX(settings_, minimum->FloatValue(), maximum->FloatValue()))
        xPair_.Refuse();
}

void DomainPage::OnYPair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    if (valid && !SetDomainY(settings_, minimum->FloatValue(), maximum->FloatValue()))
        yPair_.Refuse();
}

void DomainPage::OnValuePair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    // The result is dropped on purpose: a valid value interval has no further condition to meet,
    // so this pair is never refused, only invalid.
    TakePair(settings_.cells.minValue, settings_.cells.maxValue, minimum, maximum, valid);
}

ShownRefusal DomainPage::Refusal() noexcept
{
    // Goes in the order of the rows on the page, so with both the X and the value pair marked, the
    // X pair is the one named.
    for (EditBinding* pair : {&xPair_, &yPair_, &valuePair_})
        if (const ShownRefusal r = pair->Refusal())
            return r;
    return {};
}

void DomainPage::OnDomainReplaced()
{
    // Shows the new box first, then hands the unchanged X count to SetCellsX so that the Y count
    // is fitted to the new proportions.
    ShowDomain();
    // A box whose proportions the counts cannot follow keeps the counts.
    (void)SetCellsX(settings_, settings_.cells.cellsX);
}

// ---------------------------------------------------------------------------

GridParamsPage::GridParamsPage(Field2DSettings& settings)
    : GroupBox(u"Параметры сетки", 2, 2, 2, 2, 7,
               {&quadratic_, &cubic_, KVW::RowBreak(), &cellsX_.Edit(), &cellsX_.Spin(), &cellsX_.Caption(),
                &cellsY_.Edit(), &cellsY_.Spin(), &cellsY_.Caption(), KVW::RowBreak(), &step_, &step_.Caption(),
                &multiplier_.Edit(), &multiplier_.Spin(), &multiplier_.Caption()}),
      settings_(settings),
      quadratic_(settings.cells.basePower == 2, u"квадратичный B-сплайн",
                 KVW::ControlGeometry{162, 12, 2, 30, 2, 2, false, false}, true),
      cubic_(settings.cells.basePower == 3, u"кубический B-сплайн",
             KVW::ControlGeometry{162, 12, 30, 2, 2, 2, false, false}, false),
      cellsX_(u"ячеек по горизонтали", kCount, Label(98), 1, kMaxCells, settings.cells.cellsX, nullptr),
      cellsY_(u"ячеек по вертикали", kSecondCount, Label(98), 1, kMaxCells, settings.cells.cellsY, nullptr),
      step_(KVW::EditForm::Float, u"Шаг", kEdit, Label(80), kStepStyle),
      multiplier_(u"множитель сетки", kSecondCount, Label(80), 1, kMaxMultiplier, settings.cells.cellsMul,
                  &settings.cells.cellsMul)
{
    quadratic_.SetChangeHandler(KVS::Closure::CreateMember(this, &GridParamsPage::OnQuadratic));
    cubic_.SetChangeHandler(KVS::Closure::CreateMember(this, &GridParamsPage::OnCubic));
    // The two counts have null targets and reach the settings only through SetCellsX and
    // SetCellsY, which may refuse them. The multiplier has no such check and is stored by its
    // SpinField directly.
    cellsX_.SetHandler(KVS::Closure::CreateMember(this, &GridParamsPage::OnCellsXTyped));
    cellsY_.SetHandler(KVS::Closure::CreateMember(this, &GridParamsPage::OnCellsYTyped));
    multiplier_.SetHandler(KVS::Closure::CreateMember(this, &GridParamsPage::OnMultiplierTyped));
    ShowStep();
    cellsXListener_ = Listen(settings.cellsXListeners, KVS::Closure::CreateMember(this, &GridParamsPage::OnCellsXSet));
    // Should the second registration throw, the destructor would not run, so the guard takes the
    // first listener off again. Once both are in, the destructor is responsible for them.
    KVS::ScopeGuard undo([&]() noexcept { settings.cellsXListeners.Remove(cellsXListener_); });
    cellsYListener_ = Listen(settings.cellsYListeners, KVS::Closure::CreateMember(this, &GridParamsPage::OnCellsYSet));
    undo.Dismiss();
}

GridParamsPage::~GridParamsPage()
{
    settings_.cellsXListeners.Remove(cellsXListener_);
    settings_.cellsYListeners.Remove(cellsYListener_);
}

void GridParamsPage::OnInit(KVW::Dialog* dialog)
{
    GroupBox::OnInit(dialog);
    const CellsInfo& c = settings_.cells;
    // A power other than 2 or 3 leaves both buttons unchecked.
    quadratic_.SetCheck(c.basePower == 2);
    cubic_.SetCheck(c.basePower == 3);
    cellsX_.Edit().SetInt(c.cellsX);
    cellsY_.Edit().SetInt(c.cellsY);
    multiplier_.Edit().SetInt(c.cellsMul);
    ShowStep();
}

void GridParamsPage::ShowStep()
{
    const CellsInfo& c = settings_.cells;
    step_.SetFloat(GridStep(c.minX, c.maxX, c.cellsX, c.cellsMul));
}

void GridParamsPage::OnQuadratic(KVW::RadioButton*, bool checked)
{
    // The button being switched off also reports here; ignoring that makes the order of the two
    // notifications irrelevant.
    if (checked)
        settings_.cells.basePower = 2;
}

void GridParamsPage::OnCubic(KVW::RadioButton*, bool checked)
{
    if (checked)
        settings_.cells.basePower = 3;
}

// A count is refused when the other one could not follow it.
void GridParamsPage::OnCellsXTyped(int32_t value) { cellsX_.ShowRefused(!SetCellsX(settings_, value)); }

void GridParamsPage::OnCellsYTyped(int32_t value) { cellsY_.ShowRefused(!SetCellsY(settings_, value)); }

// The SpinField has already stored the new multiplier in the settings, so ShowStep reads the
// current one and the argument is not needed.
void GridParamsPage::OnMultiplierTyped(int32_t) { ShowStep(); }

const WCHAR* RiftedRatioRefusal(int32_t ratio) noexcept
{
    // Null means the ratio is accepted. 5 divides 7680 and passes, 7 leaves a remainder of 1 and
    // gets the message. The test for at least 1 comes first, so a ratio of 0 never reaches the
    // division.
    if (ratio >= 1 && 7680 % ratio == 0)
        return nullptr;
    // Every ratio the grid page's spin reaches divides 7680: those are what to suggest.
    static_assert(7680 % 2 == 0 && 7680 % 3 == 0 && 7680 % 4 == 0 && 7680 % 5 == 0 && 7680 % 6 == 0 &&
                  GridParamsPage::kMaxMultiplier == 6);
    // The upper limit in this text is tied to kMaxMultiplier by the assertion above: raising the
    // constant stops the build until the divisors and the wording are revised.
    return u"Множитель сетки не подходит для поля с разрывами: задайте множитель от 1 до 6.";
}

ShownRefusal GridParamsPage::Refusal() noexcept
{
    for (SpinField* field : {&cellsX_, &cellsY_, &multiplier_})
        if (const ShownRefusal r = field->Refusal())
            return r;
    return {};
}

void GridParamsPage::OnCellsXSet(int32_t, int32_t cellsY)
{
    // Only the opposite count is written; the X edit, where the user may be typing, is left alone.
    // The multiplier is read back from the settings, so the edit shows what is stored there now,
    // and the step follows last.
    cellsY_.Edit().SetInt(cellsY);
    multiplier_.Edit().SetInt(settings_.cells.cellsMul);
    ShowStep();
}

void GridParamsPage::OnCellsYSet(int32_t cellsX, int32_t)
{
    // Mirror of OnCellsXSet: here the X edit follows and the Y edit stays untouched.
    cellsX_.Edit().SetInt(cellsX);
    multiplier_.Edit().SetInt(settings_.cells.cellsMul);
    ShowStep();
}

// ---------------------------------------------------------------------------

BaseParamsPage::BaseParamsPage(const Field2DSettings& settings, AttributeCellsInfo& attribute)
    : GroupBox(u"Интервал значений и другие базовые параметры", 2, 2, 2, 2, 7,
               {KVW::RowBreak(), &minValue_, &minValue_.Caption(), &maxValue_, &maxValue_.Caption(), KVW::RowBreak(),
                &step_, &step_.Caption(), &multiplier_.Edit(), &multiplier_.Spin(), &multiplier_.Caption()}),
      settings_(settings), attribute_(attribute),
      minValue_(KVW::EditForm::Float, u"значение минимум", kEdit, Label(80)),
      maxValue_(KVW::EditForm::Float, u"значение максимум", kSecondEdit, Label(80)),
      valuePair_(minValue_, maxValue_), step_(KVW::EditForm::Float, u"Шаг", kEdit, Label(80), kStepStyle),
      multiplier_(u"множитель сетки", kSecondCount, Label(80), 1, GridParamsPage::kMaxMultiplier, attribute.cellsMul,
                  &attribute.cellsMul)
{
    // As in DomainPage, the edits are filled before the handlers are attached. The attribute
    // record is held by reference and must outlive the page; in AttributeDialog it belongs to the
    // working copy, declared ahead of the page, so edits do not touch the original slot.
    minValue_.SetFloat(attribute.minValue);
    maxValue_.SetFloat(attribute.maxValue);
    step_.SetFloat(StepValue());
    valuePair_.SetOwnerHandler(KVS::Closure::CreateMember(this, &BaseParamsPage::OnValuePair));
    multiplier_.SetHandler(KVS::Closure::CreateMember(this, &BaseParamsPage::OnMultiplierTyped));
}

float BaseParamsPage::StepValue() const noexcept
{
    // Box and X count come from the field, the multiplier from the attribute, so two attributes on
    // the same grid can show different steps.
    const CellsInfo& c = settings_.cells;
    return GridStep(c.minX, c.maxX, c.cellsX, attribute_.cellsMul);
}

void BaseParamsPage::OnValuePair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid)
{
    TakePair(attribute_.minValue, attribute_.maxValue, minimum, maximum, valid);
}

// The attribute's multiplier is already updated when this runs, so StepValue gives the step for
// the number just typed.
void BaseParamsPage::OnMultiplierTyped(int32_t) { step_.SetFloat(StepValue()); }

} // namespace Pages
