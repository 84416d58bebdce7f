// The small dialogs the package editors choose and weigh a link with: a list
// of candidate surfaces with one item of the derived dialog below it, the
// similarity dialog (the candidates and the weight of the new link), and the
// weight of an existing link beside its target's name.
#pragma once

#include <string>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces/package/tree/PackageTree.h"

namespace Package {

// A read-only text field that shows a neighbour's name, cut to 127
// characters (null: no neighbour, an empty field).
class NeighbourNameField : public KVW::EditBox {
public:
    explicit NeighbourNameField(const PackageModel::PackageSurface* neighbour);
    explicit NeighbourNameField(const char16_t* name);
    LPCWSTR InitialText() override { return text_.c_str(); }
    const std::u16string& Text() const noexcept { return text_; }

private:
    std::u16string text_;
};

// The names of candidate rows, in order.
template <class Row>
std::vector<std::u16string> CandidateNames(const std::vector<Row>& rows)
{
    std::vector<std::u16string> names;
    names.reserve(rows.size());
    for (const Row& r : rows)
        names.push_back(r.name);
    return names;
}

// A list of candidate names with one item of the derived dialog below it;
// after Accept the selected row (negative when none).
class CandidateListDialog : public KVW::LayoutDialog {
public:
    CandidateListDialog(std::vector<std::u16string> names, KVW::LayoutItem* extra);
    void OnOK() override;
    int32_t Chosen() const noexcept { return chosen_; }
    KVW::DelegateListView& List() noexcept { return list_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    int32_t Rows() { return static_cast<int32_t>(names_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    std::vector<std::u16string> names_;
    int32_t chosen_ = -1;
    KVW::DelegateListView list_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// "Вес подобия" with 80 units for its edit, as the package dialogs show it.
class NumberEdit80 : public KVW::NumberEdit {
public:
    explicit NumberEdit80(float value);
    KVW::PairLayout& Pair() noexcept { return pair_; }

private:
    KVW::PairLayout pair_;
};

// The similarity candidates with the weight of the new link (0.25).
struct SimilarityWeightItem {
    NumberEdit80 weight{0.25f};
};
class SimilarityDialog : private SimilarityWeightItem, public CandidateListDialog {
public:
    explicit SimilarityDialog(const std::vector<PackageModel::SimilarityCandidate>& candidates);
    float Weight() const noexcept { return weight.FloatValue(); }
    KVW::NumberEdit& WeightEdit() noexcept { return weight; }
};

// The target's name and the link's weight.
class SimilarityWeightDialog : public KVW::LayoutDialog {
public:
    SimilarityWeightDialog(const std::u16string& targetName, float weight);
    float Weight() const noexcept { return weight_.FloatValue(); }
    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }

private:
    NeighbourNameField name_;
    NumberEdit80 weight_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// The row text of a list: the text cut to fit the buffer and 259 characters.
void CopyRowText(const std::u16string& text, WCHAR* buffer, int32_t capacity);

} // namespace Package
