/*
 * Builds the link dialogs from layout items and reads the user's choice back when they are
 * accepted. The candidate list holds its own copy of the names and asks the dialog for row count
 * and text through closures; accepting turns the list's selection into a row index.
 */
#include "workspaces/package/LinkDialogs.h"

#include "workspaces/pages/PageSupport.h"

namespace Package {

namespace {

constexpr int32_t kRowCapacity = 260; // row texts are cut to 259 characters
constexpr size_t kShownNameLimit = 127;

} // namespace

void CopyRowText(const std::u16string& text, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    // One place is kept for the terminator: a capacity of 10 takes 9 characters, 300 takes 259,
    // and 1 gives an empty text.
    const int32_t room = capacity < kRowCapacity ? capacity : kRowCapacity;
    const size_t n = text.size() < static_cast<size_t>(room - 1) ? text.size() : static_cast<size_t>(room - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

NeighbourNameField::NeighbourNameField(const PackageModel::PackageSurface* neighbour)
    : NeighbourNameField(neighbour ? neighbour->name.c_str() : nullptr)
{
}

NeighbourNameField::NeighbourNameField(const char16_t* name)
    : KVW::EditBox(KVW::Sized(120, 12, 2, true), ES_READONLY),
      text_(name ? std::u16string(name).substr(0, kShownNameLimit) : u"")
{
}

// The list's closures are bound to this object, so the dialog must stay at its address while the
// list is in use.
CandidateListDialog::CandidateListDialog(std::vector<std::u16string> names, KVW::LayoutItem* extra)
    : KVW::LayoutDialog(40, 40, 40, 40, 6, {&list_, KVW::RowBreak(), extra, KVW::RowBreak(), &cancel_, &accept_}),
      names_(std::move(names)),
      list_(KVW::Sized(240, 40, 2, true, true), KVS::Closure::CreateMember(this, &CandidateListDialog::Rows),
            KVS::Closure::CreateMember(this, &CandidateListDialog::RowText), false)
{
}

void CandidateListDialog::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // Terminated before the row check, so a row out of range shows as empty text.
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        CopyRowText(names_[static_cast<size_t>(row)], buffer, capacity);
}

void CandidateListDialog::OnOK()
{
    // The mark alone may be the row that took the focus; a choice is a
    // selected row.
    chosen_ = Pages::SelectedCount(list_) > 0 ? Pages::SelectionMark(list_) : -1;
    if (chosen_ >= Rows())
        chosen_ = -1;
    KVW::LayoutDialog::OnOK();
}

NumberEdit80::NumberEdit80(float value)
    : KVW::NumberEdit(KVW::EditForm::Float, u"Вес подобия", KVW::ControlGeometry{80, 12, 20, 2, 2, 2, false, false},
                      KVW::ControlGeometry{60, 12, 2, 20, 2, 2, true, false}),
      pair_(this, &Caption())
{
    SetFloat(value);
}

// The weight sits in a base class listed before CandidateListDialog, so it is already constructed
// when its layout pair is handed over as the extra item.
SimilarityDialog::SimilarityDialog(const std::vector<PackageModel::SimilarityCandidate>& candidates)
    : CandidateListDialog(CandidateNames(candidates), &weight.Pair())
{
}

SimilarityWeightDialog::SimilarityWeightDialog(const std::u16string& targetName, float weight)
    : KVW::LayoutDialog(40, 40, 40, 40, 6,
                        {&name_, KVW::RowBreak(), &weight_.Pair(), KVW::RowBreak(), &cancel_, &accept_}),
      name_(targetName.c_str()), weight_(weight)
{
}

} // namespace Package
