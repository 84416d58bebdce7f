/*
 * Keeps two pairs of margin edits in step with the cell counts that limit them. A change in an
 * edit runs Validate on its pair, which stores the values that pass, copies them to the bound
 * record fields and repaints an edit whose state changed; the colour handler then reads that
 * state. The panel lays out both pairs and passes new limits down to them. Readers of the margins
 * get the stored values, not the text on screen.
 */
#include "workspaces_extra/box3d/MarginsPanel.h"

#include "base/Closure.h"
#include "platform/ui/Gdi.h"

namespace Box3D {

namespace {

constexpr int32_t kMaxMargin = 1000;

// The edit 40 wide, its label 80: the first of a row ends 30 before the
// second, which starts 30 after it.
KVW::NumberEdit MarginEdit(const WCHAR* caption, bool second)
{
    return KVW::NumberEdit(KVW::EditForm::Int, caption,
                           KVW::ControlGeometry{40, 12, int16_t(second ? 30 : 2), 2, 2, 2, false, false},
                           KVW::ControlGeometry{80, 12, 2, int16_t(second ? 2 : 30), 2, 2, true, false});
}

// The edit showing its initial margin, for the pair that takes it over.
KVW::NumberEdit& Showing(KVW::NumberEdit& edit, int32_t value)
{
    // MarginPair reads its starting values from the edits in its constructor, so the margin has to
    // be in the edit before the pair is built.
    edit.SetInt(value);
    return edit;
}

} // namespace

// ---------------------------------------------------------------------------
// MarginPair

MarginPair::MarginPair(KVW::NumberEdit& first, KVW::NumberEdit& second, int32_t limit)
    : first_(first.IntValue()), second_(second.IntValue()), limit_(limit), edits_{&first, &second},
      spins_{{first, 0, kMaxMargin}, {second, 0, kMaxMargin}}
{
    // Both handlers are bound to this address, so a pair has to stay where it was built; the
    // deleted copy operations enforce that.
    for (KVW::NumberEdit* e : edits_) {
        e->SetChangeHandler(KVS::Closure::CreateMember(this, &MarginPair::OnEdited));
        e->SetColorHandler(KVS::Closure::CreateMember(this, &MarginPair::OnColor));
    }
}

void MarginPair::StoreInto(int32_t* first, int32_t* second) noexcept
{
    sinks_[0] = first;
    sinks_[1] = second;
    // The fields take the stored values at once, so the record agrees with the pair before the
    // first edit. A null pointer leaves that margin without a field.
    if (first)
        *first = first_;
    if (second)
        *second = second_;
}

void MarginPair::OnEdited(KVW::EditBox*) { Validate(); }

HBRUSH MarginPair::OnColor(KVW::EditBox* edit, HDC dc)
{
    const bool invalid = edit->IsInvalid() || (edit == edits_[0] ? invalid_[0] : invalid_[1]);
    // COLORREF keeps red in the low byte, so 0x0000FF is red. The stock brush returned below
    // belongs to the system and needs no deletion.
    SetTextColor(dc, invalid ? 0x0000FF : 0x000000);
    return reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

void MarginPair::Validate()
{
    KVW::NumberEdit& a = *edits_[0];
    KVW::NumberEdit& b = *edits_[1];
    // A text that is no number leaves both invalid: the sum is unknown.
    const MarginValidity v = (a.IsInvalid() || b.IsInvalid()) ? MarginValidity{false, false}
                                                              : CheckMargins(a.IntValue(), b.IntValue(), limit_);
    const bool valid[2] = {v.first, v.second};
    int32_t* stored[2] = {&first_, &second_};
    for (int k = 0; k < 2; ++k) {
        // A refused value leaves both the stored margin and its record field at the last accepted
        // number.
        if (valid[k]) {
            *stored[k] = edits_[k]->IntValue();
            if (sinks_[k])
                *sinks_[k] = *stored[k];
        }
        // The two flags have opposite senses, so equality means the state has changed: not invalid
        // before and not valid now, or the reverse. The handle test skips the repaint while the
        // edit has no window yet.
        if (invalid_[k] == valid[k]) {
            invalid_[k] = !valid[k];
            if (edits_[k]->GetHandle())
                edits_[k]->RepaintErase();
        }
    }
}

void MarginPair::SetLimit(int32_t limit)
{
    limit_ = limit;
    // The same text can pass under one limit and fail under another, so a new limit may also store
    // a number that was refused before.
    Validate();
}

// ---------------------------------------------------------------------------
// MarginsPanel

MarginsPanel::MarginsPanel(const int32_t (&margins)[4], int32_t columns, int32_t rows)
    : MarginsPanel(margins, columns, rows, nullptr)
{
}

MarginsPanel::MarginsPanel(const int32_t (&margins)[4], int32_t columns, int32_t rows, GridDomain* domain)
    : TableLayout(2, 2, 2, 2, 6, std::initializer_list<KVW::LayoutItem*>{}), domain_(domain), left_(MarginEdit(u"отступ слева", false)),
      right_(MarginEdit(u"отступ справа", true)), front_(MarginEdit(u"отступ спереди", false)),
      back_(MarginEdit(u"отступ сзади", true)), edits_{&left_, &right_, &front_, &back_},
      columns_(Showing(left_, margins[0]), Showing(right_, margins[1]), columns),
      rows_(Showing(front_, margins[2]), Showing(back_, margins[3]), rows)
{
    // Each row fills the six table columns with edit, spin and caption, twice. The null ends the
    // list.
    KVW::LayoutItem* const items[] = {&left_, &columns_.FirstSpin(), &left_.Caption(), &right_,
                                      &columns_.SecondSpin(), &right_.Caption(), KVW::RowBreak(), &front_,
                                      &rows_.FirstSpin(), &front_.Caption(), &back_, &rows_.SecondSpin(),
                                      &back_.Caption(), nullptr};
    SetItems(items);
    if (domain_) {
        columns_.StoreInto(&domain_->marginLeft, &domain_->marginRight);
        rows_.StoreInto(&domain_->marginFront, &domain_->marginBack);
    }
}

MarginsPanel MarginsPanel::MarginsPanelFromDomain(GridDomain& domain)
{
    const int32_t margins[4] = {domain.marginLeft, domain.marginRight, domain.marginFront, domain.marginBack};
    // The pairs cannot be copied or moved, so this relies on the returned object being built
    // directly in the caller's storage.
    return MarginsPanel(margins, domain.columns, domain.rows, &domain);
}

MarginsPanel::~MarginsPanel() = default;

void MarginsPanel::OnInit(KVW::Dialog* dialog)
{
    TableLayout::OnInit(dialog);
    // The edits are filled from the stored margins once the base has initialised the children, and
    // both pairs are then checked so that the flags match what is shown.
    left_.SetInt(Left());
    right_.SetInt(Right());
    front_.SetInt(Front());
    back_.SetInt(Back());
    columns_.Validate();
    rows_.Validate();
}

std::pair<LPCWSTR, LPCWSTR> MarginsPanel::RedMargins()
{
    MarginPair* pairs[2] = {&columns_, &rows_};
    // Pair p owns edits 2p and 2p + 1. The search stops at the first pair with a red margin, so
    // front and back are reported only when left and right are both in order.
    for (int p = 0; p < 2; ++p) {
        KVW::NumberEdit& a = *edits_[2 * p];
        KVW::NumberEdit& b = *edits_[2 * p + 1];
        const bool redA = a.IsInvalid() || pairs[p]->FirstInvalid();
        const bool redB = b.IsInvalid() || pairs[p]->SecondInvalid();
        if (redA && redB)
            return {a.Caption().InitialText(), b.Caption().InitialText()};
        if (redA || redB)
            return {(redA ? a : b).Caption().InitialText(), nullptr};
    }
    return {nullptr, nullptr};
}

void MarginsPanel::SetLimits(int32_t columns, int32_t rows)
{
    columns_.SetLimit(columns);
    rows_.SetLimit(rows);
}

void MarginsPanel::RefreshLimits()
{
    // A panel built without a record keeps the limits it has.
    if (domain_)
        SetLimits(domain_->columns, domain_->rows);
}

} // namespace Box3D
