// The rift page and the attribute slots page with their dialogs, on the
// real controls; the point editors are stand-ins that record their calls.
#include <functional>
#include <vector>

#include "workspaces/pages/AttributePages.h"
#include "workspaces/pages/RiftPages.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace Pages;
using namespace PagesTest;

// Tests the rift list and the attribute dialogs through their real buttons, lists and edits. The
// rift page writes to its settings directly, while an attribute dialog works on a copy of its slot
// that the caller takes over after an accept. Point editing goes through an interface, and the
// fake behind it logs each call and makes small known changes to the layers. Those marks are then
// looked for in the lists, in the working copy and in the slot.
class RiftsAndAttributes : public RegistryFixture {};

// Rows 1, 2 and 4 of five are deleted, so rows 0 and 3 must remain and close up. The gaps matter:
// removing by the old indices from the front would hit the wrong rifts.
TEST_F(RiftsAndAttributes, RiftPageDeletesTheSelectedAndKeepsTheRestInOrder)
{
    RiftSettings settings;
    const RiftEdge edge{0, 0, 1, 1};
    for (const char* name : {"первый", "второй", "третий", "четвёртый", "пятый"})
        AppendRift(settings.rifts, name, &edge, 1, 0.0f);
    RiftsPage page(settings);
    Host host({&page});
    RunScripted(host, u"Разрывы", "rifts", [&](QWidget*) {
        ASSERT_EQ(Rows(page.List()), 5);
        EXPECT_EQ(RowText(page.List(), 3), QStringLiteral("четвёртый"));
        ClickRow(page.List(), 1);
        ClickRow(page.List(), 2, true);
        ClickRow(page.List(), 4, true); // the mark is on the last click
        Click(page.DeleteButton());
        ASSERT_EQ(settings.rifts.Count(), 2);
        EXPECT_STREQ(settings.rifts[0].name.Text(), "первый");
        EXPECT_STREQ(settings.rifts[1].name.Text(), "четвёртый");
        EXPECT_EQ(Rows(page.List()), 2);
        // The mark stood on row 4, which is gone; the two rows left end at row 1.
        EXPECT_EQ(SelectionMark(page.List()), 1); // the deleted last row passes it to the new last one
        const RiftEdge picked[] = {{1, 2, 3, 4}, {3, 4, 5, 6}};
        // Returns the index of the new rift, which goes to the end after the two kept ones.
        EXPECT_EQ(page.AddRift("сеть разрывных нарушений", picked, 2, 0.0f), 2);
        EXPECT_EQ(Rows(page.List()), 3);
        EXPECT_EQ(RowText(page.List(), 2), QStringLiteral("сеть разрывных нарушений"));
        EXPECT_EQ(settings.rifts[2].edges.count, 2);
        // The mesh settings: defaults shown, edits live only while the grid is wanted.
        EXPECT_EQ(Shown(page.Mesh().SmoothK()), "20.000000");
        EXPECT_EQ(Shown(page.Mesh().SmoothP()), "1.000000");
        EXPECT_EQ(Shown(page.Mesh().SmoothS()), "0.010000");
        EXPECT_EQ(Shown(page.Mesh().CalcEps()), "0.001000");
        // The use flag is off by default, so the edits show their values but are disabled.
        EXPECT_FALSE(Enabled(page.Mesh().SmoothK()));
        Click(page.Mesh().UseCheck());
        EXPECT_TRUE(settings.use);
        EXPECT_TRUE(Enabled(page.Mesh().CalcEps()));
        Type(page.Mesh().CalcEps(), "0.25");
        Type(page.Mesh().SmoothS(), "3");
        // The settings change while typing, with the host still open; there is no copy to accept
        // here.
        EXPECT_EQ(settings.calcEps, 0.25f);
        EXPECT_EQ(settings.smoothS, 3.0f);
        Click(page.Mesh().UseCheck());
        EXPECT_FALSE(settings.use);
        EXPECT_FALSE(Enabled(page.Mesh().SmoothS()));
        EXPECT_EQ(settings.smoothS, 3.0f); // kept while off
    });
}

// Point editors that give the layer they are shown a point, or refuse.
struct FakeEditors : LayerEditors {
    // Taken at the moment of the call. The name is copied before an editor can rename the layer,
    // so it holds what the dialog proposed.
    struct Call {
        std::u16string title;
        std::string name;
        LayerEditArea area;
    };
    std::vector<Call> calls;
    // When false, a call is still logged, but the editors return before they touch the layer.
    bool accept = true;

    // A template because the three layer kinds differ in type and only the name is needed from
    // each.
    template <class Layer>
    bool Record(const WCHAR* title, Layer& layer, const LayerEditArea& area)
    {
        calls.push_back({title, layer.name.Text(), area});
        return accept;
    }
    bool EditValues(KVW::Window*, const WCHAR* title, ValuesLayer& layer, const LayerEditArea& area) override
    {
        if (!Record(title, layer, area))
            return false;
        KVS::Append(layer.points, ValuePoint{});
        // A recognisable value: finding 3.5 in the slot later proves that the edited layer itself
        // arrived there.
        layer.points.items[layer.points.count - 1].value = 3.5f;
        return true;
    }
    bool EditIntervals(KVW::Window*, const WCHAR* title, IntervalsLayer& layer, const LayerEditArea& area) override
    {
        return Record(title, layer, area);
    }
    bool EditVariations(KVW::Window*, const WCHAR* title, VariationValuesLayer& layer,
                        const LayerEditArea& area) override
    {
        if (!Record(title, layer, area))
            return false;
        // Makes an edit visible in the list, where the row text comes from the layer's name.
        AssignName(layer.name, "переименован");
        return true;
    }
};

// Adds, deletes and edits layers in a dialog that is then cancelled. The copy must show all of it,
// the slot none of it.
TEST_F(RiftsAndAttributes, DeterministicDialogNamesLayersAndWorksOnACopy)
{
    Field2DSettings settings;
    settings.cells.maxX = 40.0f;
    DetAttributeSlot slot;
    slot.isDeterministic = true;
    slot.propCells = AttributeCellsInfo{0.0f, 10.0f, 2};
    // The list takes the layer over; the pointer is kept only to compare identity at the end.
    ValuesLayer* old = new ValuesLayer();
    AssignName(old->name, "старый");
    slot.layers.AppendMove(kAttributeValuesKind, old);
    // Set by hand, as if the old layer had been created by the dialog: the next values layer must
    // be number 2.
    slot.layers.created[0] = 1;
    FakeEditors editors;
    {
        DeterministicAttributeDialog dialog(settings, slot, editors);
        EXPECT_FALSE(RunScripted(
            dialog, u"Моделировать детерминированный анизотропный атрибут скалярного поля 1",
            "deterministic_attribute",
            [&](QWidget*) {
                // Typed before a layer is created, because the editor must be given the interval
                // as it stands now, 20 and not the slot's 10.
                Type(dialog.Base().MaxValue(), "20");
                Click(dialog.DataPage().FirstButton());
                Click(dialog.DataPage().SecondButton());
                ASSERT_EQ(Rows(dialog.DataPage().List()), 3);
                EXPECT_EQ(RowText(dialog.DataPage().List(), 1), QStringLiteral("значения 2"));
                // Each kind has its own counter, so the first interval layer is 1 although the
                // values layer above it is 2.
                EXPECT_EQ(RowText(dialog.DataPage().List(), 2), QStringLiteral("значения 1"));
                ClickRow(dialog.DataPage().List(), 0);
                Click(dialog.DataPage().DeleteButton());
                EXPECT_EQ(Rows(dialog.DataPage().List()), 2);
                // With row 0 deleted, the interval layer has moved from row 2 to row 1, so its own
                // editor opens, as the third title shows.
                DoubleClickRow(dialog.DataPage().List(), 1);
            },
            false));
        ASSERT_EQ(editors.calls.size(), 3u);
        EXPECT_EQ(editors.calls[0].title, u"Создать слой значений в точках");
        EXPECT_EQ(editors.calls[0].name, "значения 2");
        EXPECT_EQ(editors.calls[0].area.maxValue, 20.0f); // the interval just typed
        EXPECT_EQ(editors.calls[0].area.maxX, 40.0f);
        EXPECT_EQ(editors.calls[1].title, u"Создать слой интервалов значений в точках");
        EXPECT_EQ(editors.calls[2].title, u"Редактировать слой интервалов значений в точках");
        // Counts layers ever created, not those present: it stays at 2 after the deletion, so a
        // number is not given out twice.
        EXPECT_EQ(dialog.Working().layers.created[0], 2);
        EXPECT_EQ(dialog.Working().layers.created[1], 1);
    }
    // Cancelled: the slot is as it was.
    ASSERT_EQ(slot.layers.Count(), 1);
    // The same object, not an equal one. Deleting the row in the dialog removed the copy's layer,
    // and by now the dialog with its copy is gone too.
    EXPECT_EQ(slot.layers.refs.items[0].layer, old);
    EXPECT_EQ(slot.layers.created[0], 1);
    EXPECT_EQ(slot.propCells.maxValue, 10.0f);
}

TEST_F(RiftsAndAttributes, AcceptedWorkingCopyReplacesTheSlot)
{
    Field2DSettings settings;
    TemplateStore store;
    store.Append(u"шаблон", TemplateWeights{1, 2, 3, 4});
    DetAttributeSlot slot;
    slot.isDeterministic = true;
    slot.dependence.templates = &store;
    slot.dependence.templateName = KVS::SharedString(u"шаблон");
    FakeEditors editors;
    DeterministicAttributeDialog dialog(settings, slot, editors);
    EXPECT_TRUE(RunScripted(dialog, u"Атрибут", "deterministic_attribute_accept", [&](QWidget*) {
        Click(dialog.DataPage().FirstButton());
        Click(dialog.Parameters().Limited());
    }));
    // The dialog leaves the slot alone even when accepted; this move by the caller is what
    // replaces it.
    MoveAssign(slot, dialog.Working());
    ASSERT_EQ(slot.layers.Count(), 1);
    EXPECT_STREQ(slot.layers.refs.items[0].layer->name.Text(), "значения 1");
    // The cast holds because the first button of this dialog creates a values layer; the point is
    // the one the fake editor added.
    EXPECT_EQ(static_cast<ValuesLayer*>(slot.layers.refs.items[0].layer)->points.items[0].value, 3.5f);
    EXPECT_TRUE(slot.dependence.limited);
    EXPECT_EQ(std::u16string(slot.dependence.templateName.Text()), u"шаблон");
    // Moved, not copied: the layers and the template name leave the working copy, so each layer
    // has one owner.
    EXPECT_EQ(dialog.Working().layers.Count(), 0);
    EXPECT_TRUE(dialog.Working().dependence.templateName.IsEmpty());
}

TEST_F(RiftsAndAttributes, StochasticDialogCreatesBothKindsAndEditsInPlace)
{
    Field2DSettings settings;
    StochAttributeSlot slot;
    slot.isStochastic = true;
    // Four layers of the model kind were created earlier and none is left; the numbering must go
    // on from there.
    slot.layers.created[1] = 4;
    FakeEditors editors;
    StochasticAttributeDialog dialog(settings, slot, editors);
    EXPECT_TRUE(RunScripted(dialog, u"Моделировать стохастический анизотропный атрибут скалярного поля 2",
                            "stochastic_attribute_dialog", [&](QWidget*) {
                                Click(dialog.DataPage().FirstButton());
                                Click(dialog.DataPage().SecondButton());
                                DoubleClickRow(dialog.DataPage().List(), 0);
                                EXPECT_EQ(RowText(dialog.DataPage().List(), 0), QStringLiteral("переименован"));
                            }));
    ASSERT_EQ(editors.calls.size(), 3u);
    // Number 5 follows the counter of 4, while the other kind starts at 1. The logged name is the
    // proposed one, from before the fake renamed the layer.
    EXPECT_EQ(editors.calls[0].name, "модельные значения в точках 5");
    EXPECT_EQ(editors.calls[1].name, "опорные значения в точках 1");
    EXPECT_EQ(editors.calls[2].title, u"Редактировать слой интегрированных в стохастическую модель значений");
    const StochasticLayerList& layers = dialog.Working().layers;
    ASSERT_EQ(layers.Count(), 2);
    EXPECT_EQ(layers.refs.items[0].kind, kModelValuesKind);
    EXPECT_EQ(layers.refs.items[1].kind, kApproxValuesKind);
    EXPECT_EQ(slot.layers.Count(), 0); // until the caller takes the copy over
}

TEST_F(RiftsAndAttributes, SlotsPageSwitchesFlagsAndKeepsParameters)
{
    Field2DModel model(nullptr);
    model.detSlots[0].isDeterministic = true;
    model.stochSlots[2].isStochastic = true;
    // Set on a slot whose flag is off. Switching the slot on and off again must change the flags
    // and leave this parameter alone.
    model.stochSlots[1].dependence.varCount = 321;
    FakeEditors editors;
    AttributeFieldsPage page(model.settings, model.detSlots, model.stochSlots, editors);
    Host host({&page});
    RunScripted(host, u"Атрибуты", "attributes", [&](QWidget*) {
        EXPECT_TRUE(Checked(page.Row(0).Deterministic()));
        EXPECT_TRUE(Checked(page.Row(1).None()));
        EXPECT_TRUE(Checked(page.Row(2).Stochastic()));
        // The button follows the choice: it is live for either kind and off for none.
        EXPECT_TRUE(Enabled(page.Row(0).Button()));
        EXPECT_FALSE(Enabled(page.Row(1).Button()));
        EXPECT_TRUE(Enabled(page.Row(2).Button()));
        Click(page.Row(1).Stochastic());
        EXPECT_TRUE(model.stochSlots[1].isStochastic);
        EXPECT_FALSE(model.detSlots[1].isDeterministic);
        EXPECT_TRUE(Enabled(page.Row(1).Button()));
        Click(page.Row(1).None());
        EXPECT_FALSE(model.stochSlots[1].isStochastic);
        EXPECT_FALSE(Enabled(page.Row(1).Button()));
        // Goes straight from one kind to the other without passing through none, so one click has
        // to clear the old flag and set the new one.
        Click(page.Row(0).Stochastic());
        EXPECT_FALSE(model.detSlots[0].isDeterministic);
        EXPECT_TRUE(model.stochSlots[0].isStochastic);
    });
    EXPECT_EQ(model.stochSlots[1].dependence.varCount, 321);
}

} // namespace
