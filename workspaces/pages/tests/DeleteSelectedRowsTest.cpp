// The deletion of the selected rows of a list that mirrors a model, on a real
// list of several selected rows: which entries go, which row takes the
// selection mark, and rows the model keeps.
#include <string>
#include <vector>

#include "workspaces/pages/PageSupport.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace PagesTest;

// One column, row j showing entry j of the names.
class NamesList final : public KVW::ListView {
public:
    explicit NamesList(std::vector<std::u16string>& names)
        : ListView(KVW::Sized(80, 70, 2, true, true), true), names_(names)
    {
    }
    int32_t ColumnCount() override { return 1; }
    int32_t RowCount() override { return int32_t(names_.size()); }
    int16_t ColumnWidth(int32_t) override { return -1; }
    LPCWSTR ColumnTitle(int32_t) override { return u"Имя"; }
    LPCWSTR ItemText(int32_t row, int32_t) override { return names_.at(size_t(row)).c_str(); }

private:
    std::vector<std::u16string>& names_;
};

struct DeleteCase {
    const char* name;
    std::vector<int> clicks;  // the first a plain click, the others with Ctrl: the last holds the mark
    const char16_t* kept;     // an entry the model refuses to give up, or null
    std::u16string left;      // the entries that remain, one letter each
    int mark;                 // the row selected and marked afterwards, -1: none chosen by the deletion
    bool removed;
};

TEST(DeleteSelectedRows, TheSelectedEntriesGoAndTheRowInTheMarksPlaceTakesIt)
{
    const DeleteCase cases[] = {
        {"two rows, the mark on the later", {1, 3}, nullptr, u"acef", 2, true},
        {"the mark on the earlier, rows after it", {4, 1}, nullptr, u"acdf", 1, true},
        {"the mark on the last row: the new last row", {2, 5}, nullptr, u"abde", 3, true},
        {"three rows, the mark between", {0, 5, 2}, nullptr, u"bde", 1, true},
        {"the model keeps the marked entry", {1, 3}, u"d", u"acdef", -1, true},
        {"the model keeps the only one selected", {2}, u"c", u"abcdef", -1, false},
    };
    int k = 0;
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> names{u"a", u"b", u"c", u"d", u"e", u"f"};
        NamesList list(names);
        Host host({&list});
        std::vector<int32_t> asked;
        RunScripted(host, u"Строки", ("delete_rows_" + std::to_string(k++)).c_str(), [&](QWidget*) {
            ASSERT_EQ(Rows(list), 6);
            for (size_t i = 0; i < c.clicks.size(); ++i)
                ClickRow(list, c.clicks[i], i > 0);
            ASSERT_EQ(Pages::SelectionMark(list), c.clicks.back());
            ASSERT_EQ(Pages::SelectedCount(list), int32_t(c.clicks.size()));
            const bool removed = Pages::DeleteSelectedRows(list, int32_t(names.size()), [&](int32_t j) {
                asked.push_back(j);
                if (c.kept && names.at(size_t(j)) == c.kept)
                    return false;
                names.erase(names.begin() + j);
                return true;
            });
            EXPECT_EQ(removed, c.removed);
            std::u16string left;
            for (const std::u16string& n : names)
                left += n;
            EXPECT_EQ(left, c.left);
            ASSERT_EQ(Rows(list), int(names.size()));
            for (int r = 0; r < Rows(list); ++r)
                EXPECT_EQ(RowText(list, r), QString::fromStdU16String(names[size_t(r)])) << r;
            if (c.mark >= 0) {
                EXPECT_EQ(Pages::SelectionMark(list), c.mark);
                QTableView* t = Peer<QTableView>(list);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(t->selectionModel()->isRowSelected(c.mark, QModelIndex())) << c.mark;
            }
        });
        // Each selected row asked for once, as the entry it is by then.
        EXPECT_EQ(asked.size(), c.clicks.size());
    }
}

} // namespace
