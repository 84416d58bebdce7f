// The data page of the stochastic workspace on the real controls; the
// point editor is a stand-in that records its calls and accepts or refuses.
#include <string>
#include <vector>

#include "workspaces/pages/PageSupport.h"
#include "workspaces/pages/tests/PagesTestSupport.h"
#include "workspaces/stochastic/StochDataPage.h"

namespace {

using namespace PagesTest;

// Only EditVariations is recorded. The other two editors refuse without a trace, so calls counts
// the variation edits alone.
struct FakeEditors : Pages::LayerEditors {
    struct Call {
        std::u16string title;
        // A copy of the text, so the record stays readable after the layer itself is deleted or
        // discarded.
        std::string name;
        Pages::LayerEditArea area;
    };
    std::vector<Call> calls;
    bool accept = true;

    bool EditValues(KVW::Window*, const WCHAR*, ValuesLayer&, const Pages::LayerEditArea&) override { return false; }
    bool EditIntervals(KVW::Window*, const WCHAR*, IntervalsLayer&, const Pages::LayerEditArea&) override
    {
        return false;
    }
    // An accepted layer gains a point with one variation.
    bool EditVariations(KVW::Window*, const WCHAR* title, VariationValuesLayer& layer,
                        const Pages::LayerEditArea& area) override
    {
        // Recorded before the answer is chosen, so refused calls take an index in calls too.
        calls.push_back({title, layer.name.Text(), area});
        if (!accept)
            return false;
        // The size already includes this call, so the first call makes a point with 1 in its first
        // and last fields.
        VariationPoint p{int32_t(calls.size()), 1.0f, 2.0f, KVS::Array<float>{}, float(calls.size())};
        KVS::AssignGenerated(p.variations, 1, [](float* v, int32_t) { *v = 0.5f; });
        VariationPoints::Append(layer.points, p);
        return true;
    }
};

// The index must be below the layer count, and the text belongs to the layer, so it is read before
// that layer is deleted.
const char* NameOf(const StochModel& m, int32_t i) { return m.layers.refs.items[i].layer->name.Text(); }

class StochDataPageTest : public RegistryFixture {};

// Five clicks open the editor: model 1, model 2, a refused reference, reference 1, and model 3
// after both earlier model layers are gone. The last name shows that numbering follows the counter
// of created layers, not the layers still present.
TEST_F(StochDataPageTest, NewLayersAreNamedByTheirKindsCounterWhichOnlyAnAcceptedLayerAdvances)
{
    StochModel model(nullptr);
    CellsInfo& c = model.settings.cells;
    // All six bounds differ, so a swapped or repeated field in the area passed to the editor fails
    // a check below.
    c.minX = 5, c.minY = 6, c.minValue = -7, c.maxX = 50, c.maxY = 60, c.maxValue = 70;
    FakeEditors editors;
    StochDataPage page(model, editors);
    Host host({&page});
    RunScripted(host, u"Исходные данные", "stochastic_data", [&](QWidget*) {
        Click(page.ModelButton());
        Click(page.ModelButton());
        editors.accept = false;
        Click(page.ReferenceButton());
        editors.accept = true;
        Click(page.ReferenceButton());
        // A failed ASSERT in the script leaves only the lambda, so the checks after RunScripted
        // still run.
        ASSERT_EQ(Rows(page.List()), 3);
        EXPECT_EQ(RowText(page.List(), 2), QStringLiteral("опорные значения в точках 1"));
        EXPECT_EQ(Pages::SelectionMark(page.List()), 2) << "the new layer's row is selected";
        ClickRow(page.List(), 0);
        // The last argument adds this row to the selection instead of replacing it. Deleting rows
        // 0 and 1 of three leaves the reference layer, and the next new layer makes two rows.
        ClickRow(page.List(), 1, true);
        Click(page.DeleteButton());
        Click(page.ModelButton());
        ASSERT_EQ(Rows(page.List()), 2);
        EXPECT_EQ(RowText(page.List(), 1), QStringLiteral("модельные значения в точках 3"));
    });
    ASSERT_EQ(editors.calls.size(), 5u);
    EXPECT_EQ(editors.calls[0].title, u"Создать слой интегрированных в стохастическую модель значений");
    EXPECT_EQ(editors.calls[0].name, "модельные значения в точках 1");
    EXPECT_EQ(editors.calls[2].title, u"Создать слой опорных аппроксимационных значений");
    EXPECT_EQ(editors.calls[3].name, "опорные значения в точках 1") << "the refused one did not count";
    const Pages::LayerEditArea& a = editors.calls[0].area;
    EXPECT_EQ(a.minX, 5.0f);
    EXPECT_EQ(a.minY, 6.0f);
    EXPECT_EQ(a.maxX, 50.0f);
    EXPECT_EQ(a.maxY, 60.0f);
    EXPECT_EQ(a.minValue, -7.0f);
    EXPECT_EQ(a.maxValue, 70.0f);
    ASSERT_EQ(model.layers.Count(), 2);
    EXPECT_EQ(model.layers.refs.items[0].kind, kApproxValuesKind);
    EXPECT_EQ(model.layers.refs.items[1].kind, kModelValuesKind);
    // Counters are indexed by kind minus one. The reference counter is 1 despite two attempts, and
    // the model counter is 3 although one model layer remains.
    EXPECT_EQ(model.layers.created[kApproxValuesKind - 1], 1);
    EXPECT_EQ(model.layers.created[kModelValuesKind - 1], 3);
    const auto* kept = static_cast<const VariationValuesLayer*>(model.layers.refs.items[0].layer);
    ASSERT_EQ(kept->points.count, 1);
    EXPECT_EQ(kept->points[0].variations.count, 1) << "the accepted layer keeps the editor's variations";
}

// Two separated rows are deleted first, so a deletion that took a range, or shifted indexes while
// removing, would leave the wrong names. Then single deletions run the list down to empty.
TEST_F(StochDataPageTest, DeletingTakesExactlyTheSelectedRowsAndTheMarkFollows)
{
    StochModel model(nullptr);
    FakeEditors editors;
    StochDataPage page(model, editors);
    Host host({&page});
    RunScripted(host, u"Исходные данные", "stochastic_data_delete", [&](QWidget*) {
        for (int i = 0; i < 2; ++i) {
            Click(page.ModelButton());
            Click(page.ReferenceButton());
        }
        // Rows: model 1, reference 1, model 2, reference 2.
        ClickRow(page.List(), 0);
        ClickRow(page.List(), 2, true);
        Click(page.DeleteButton());
        ASSERT_EQ(model.layers.Count(), 2);
        EXPECT_STREQ(NameOf(model, 0), "опорные значения в точках 1");
        EXPECT_STREQ(NameOf(model, 1), "опорные значения в точках 2");
        ClickRow(page.List(), 1);
        Click(page.DeleteButton());
        ASSERT_EQ(model.layers.Count(), 1);
        EXPECT_EQ(Pages::SelectionMark(page.List()), 0) << "the new last row takes the mark";
        // No row is clicked before this, so it works only because the mark moved to row 0 after
        // the previous deletion.
        Click(page.DeleteButton());
        EXPECT_EQ(model.layers.Count(), 0);
        Click(page.DeleteButton()); // an empty list: nothing happens
    });
    // Both counters stay at 2 with no layers left, since deleting does not lower them.
    EXPECT_EQ(model.layers.created[0], 2);
    EXPECT_EQ(model.layers.created[1], 2);
}

// Calls 0 and 1 create the reference and model layers, 2 and 3 edit them in that order, and 4 is
// the refused edit of the model layer. The title checks below rely on this numbering.
TEST_F(StochDataPageTest, EditingARowUsesTheTitleOfItsKindAndTheLayerTakesTheResult)
{
    StochModel model(nullptr);
    FakeEditors editors;
    StochDataPage page(model, editors);
    Host host({&page});
    RunScripted(host, u"Исходные данные", "stochastic_data_edit", [&](QWidget*) {
        Click(page.ReferenceButton());
        Click(page.ModelButton());
        DoubleClickRow(page.List(), 0);
        DoubleClickRow(page.List(), 1);
        editors.accept = false;
        DoubleClickRow(page.List(), 1);
    });
    ASSERT_EQ(editors.calls.size(), 5u);
    EXPECT_EQ(editors.calls[2].title, u"Редактировать слой опорных аппроксимационных значений");
    EXPECT_EQ(editors.calls[3].title, u"Редактировать слой интегрированных в стохастическую модель значений");
    const auto* reference = static_cast<const VariationValuesLayer*>(model.layers.refs.items[0].layer);
    const auto* modelLayer = static_cast<const VariationValuesLayer*>(model.layers.refs.items[1].layer);
    // Each accepted call appends one point, so creation plus one edit gives 1 + 1 = 2.
    EXPECT_EQ(reference->points.count, 2) << "created with one point, edited to two";
    EXPECT_EQ(modelLayer->points.count, 2) << "the refused edit changed nothing";
}

} // namespace
