// The surface and stochastic panels driven on their real controls: the
// record they edit is what the test checks.
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace Pages;
using namespace PagesTest;

// The combo boxes put the grid step at index 0, ahead of the store's templates, so "гладкий" is
// entry 1 and "резкий" entry 2 in the tests below.
class SurfacePanels : public RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        store.Append(u"гладкий", TemplateWeights{1, 2, 3, 4});
        store.Append(u"резкий", TemplateWeights{5, 6, 7, 8});
    }
    TemplateStore store;
};

// Reads the Qt widget behind the control rather than the record, so the tests compare what is
// displayed. A control without a combo box peer gives an empty list.
QStringList Items(KVW::ComboBox& combo)
{
    QStringList items;
    if (QComboBox* c = Peer<QComboBox>(combo))
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
    return items;
}

int Selected(KVW::ComboBox& combo)
{
    QComboBox* c = Peer<QComboBox>(combo);
    // The -2 for a missing peer stays distinct from Qt's own -1 for no selection.
    return c ? c->currentIndex() : -2;
}

TEST_F(SurfacePanels, FieldPageWritesTemplateAndWeightAtOnce)
{
    FieldAnisotropy record;
    record.templates = &store;
    record.templateName = KVS::SharedString(u"резкий");
    record.wDivGrad = 2.5f;
    // The page edits the caller's record directly, so the script can check the record after each
    // action while the page is still open.
    AnisotropyPage page(u"Параметры поверхности", record);
    Host host({&page});
    RunScripted(host, u"Поверхность", "surface", [&](QWidget*) {
        EXPECT_EQ(Items(page.Choice().Combo()), (QStringList{"По шагу сетки сплайна", "гладкий", "резкий"}));
        EXPECT_EQ(Selected(page.Choice().Combo()), 2);
        EXPECT_EQ(Position(page.Weight().Track()), 197); // from the stored 2.5
        Peer<QComboBox>(page.Choice().Combo())->setCurrentIndex(1);
        EXPECT_EQ(std::u16string(record.templateName.Text()), u"гладкий");
        Drag(page.Weight().Track(), 300);
        EXPECT_EQ(record.wDivGrad, static_cast<float>(std::exp(9.0)));
        // The float nearest to exp(9) is 8103.083984375, shown here with six decimals.
        EXPECT_EQ(Shown(page.Weight().Edit()), "8103.083984");
        Drag(page.Weight().Track(), 0);
        EXPECT_EQ(record.wDivGrad, static_cast<float>(std::exp(-9.0)));
        Type(page.Weight().Edit(), "4");
        EXPECT_EQ(record.wDivGrad, 4.0f);
        EXPECT_EQ(Position(page.Weight().Track()), 208);
        // This weight has to stay above zero: a typed 0 sends the track to its left end, but the
        // record keeps the 4.
        Type(page.Weight().Edit(), "0");
        EXPECT_EQ(record.wDivGrad, 4.0f); // kept
        EXPECT_EQ(Position(page.Weight().Track()), 0);
        Type(page.Weight().Edit(), "-");
        Type(page.Weight().Edit(), "1.5x"); // does not parse: the last valid value stands
        EXPECT_EQ(record.wDivGrad, 1.5f);
        // The first entry means no template, which the record holds as an empty name.
        Peer<QComboBox>(page.Choice().Combo())->setCurrentIndex(0);
        EXPECT_TRUE(record.templateName.IsEmpty());
    });
    EXPECT_EQ(store.TemplateListeners.Count(), 0); // the page left the listeners when it closed
}

// Opening the page is enough to clear the stale name: the script touches no control before it
// finds the record rewritten.
TEST_F(SurfacePanels, AMissingTemplateFallsBackToTheGridStep)
{
    FieldAnisotropy record;
    record.templates = &store;
    record.templateName = KVS::SharedString(u"удалённый");
    AnisotropyPage page(u"Параметры поверхности", record);
    Host host({&page});
    RunScripted(host, u"Поверхность", "surface_missing_template", [&](QWidget*) {
        EXPECT_EQ(Selected(page.Choice().Combo()), 0);
        EXPECT_TRUE(record.templateName.IsEmpty());
    });
}

TEST_F(SurfacePanels, ListenersAreRemovedByIdentityNotByOrder)
{
    FieldAnisotropy field;
    field.templates = &store;
    DetDependence attribute;
    attribute.templates = &store;
    AnisotropyPage first(u"Поверхность", field);
    AttributeAnisotropyPage second(u"Атрибут", attribute);
    Host host({&first, KVW::RowBreak(), &second});
    RunScripted(host, u"Две панели", "two_panels", [&](QWidget*) {
        // Each page's combo box has its own entry in the shared store's listener list.
        ASSERT_EQ(store.TemplateListeners.Count(), 2);
        // The frame set up first goes first: the other must keep listening.
        first.Choice().Unregister();
        EXPECT_EQ(store.TemplateListeners.Count(), 1);
        EXPECT_TRUE(second.Choice().Registered());
        // The combo box still registered refills to the grid step and three templates, 4 items;
        // the one that left keeps the 3 it was filled with.
        store.Append(u"новый", TemplateWeights{1, 1, 1, 1});
        store.TemplateListeners.Notify();
        EXPECT_EQ(Items(second.Choice().Combo()).size(), 4);
        EXPECT_EQ(Items(first.Choice().Combo()).size(), 3);
    });
    // The first page closes with its listener already gone, and the count must still end at
    // exactly 0.
    EXPECT_EQ(store.TemplateListeners.Count(), 0);
}

// Relief takes 0 as a real value, unlike the field page's weight. A typed 0 is stored as 0 and
// shown at the track's left end, whereas dragging to that end would store exp(-9).
TEST_F(SurfacePanels, AttributePageZeroesReliefAndLimitsOnClick)
{
    DetDependence record;
    record.templates = &store;
    record.reliefAnizotropy = 0.5f;
    record.wDivGrad = 3.0f;
    AttributeAnisotropyPage page(u"Параметры поля атрибута", record);
    Host host({&page});
    RunScripted(host, u"Атрибут", "attribute_anisotropy", [&](QWidget*) {
        EXPECT_EQ(Position(page.Relief().Track()), 108);
        Type(page.Relief().Edit(), "0");
        EXPECT_EQ(record.reliefAnizotropy, 0.0f);
        EXPECT_EQ(Position(page.Relief().Track()), 0);
        Drag(page.Relief().Track(), 200);
        EXPECT_EQ(record.reliefAnizotropy, static_cast<float>(std::exp(1.0)));
        EXPECT_EQ(record.wDivGrad, 3.0f); // the other slider's weight is untouched
        // Each click must flip the record's flag and the displayed mark together.
        Click(page.Limited());
        EXPECT_TRUE(record.limited);
        EXPECT_TRUE(Checked(page.Limited()));
        Click(page.Limited());
        EXPECT_FALSE(record.limited);
    });
}

// A refused entry leaves the last accepted value in the record, while the controls go on showing
// what was typed. For the variation count 1000 is accepted, and 1001 and 0 are refused.
TEST_F(SurfacePanels, StochasticModelKeepsCountsInRangeAndWeightsAbove0)
{
    StochDependence block;
    block.templates = &store;
    block.varCount = 10;
    float angle = 15.0f, strength = 0.5f;
    StochasticModelPanel panel(block, angle, strength);
    Host host({&panel});
    RunScripted(host, u"Модель", "stochastic_model", [&](QWidget*) {
        EXPECT_EQ(Selected(panel.Choice().Combo()), 0);
        Type(panel.Variations().Edit(), "1000");
        EXPECT_EQ(block.varCount, 1000);
        // Typed key by key: "100" was in range on the way to 1001.
        Type(panel.Variations().Edit(), "1001");
        // The value kept is the last one accepted during typing, not the 1000 that stood before it
        // began.
        EXPECT_EQ(block.varCount, 100);
        EXPECT_FALSE(panel.Variations().InRange());
        // A single 0 has no acceptable prefix, so nothing new is stored on the way.
        Type(panel.Variations().Edit(), "0");
        EXPECT_EQ(block.varCount, 100);
        Type(panel.Variations().Edit(), "7");
        EXPECT_EQ(block.varCount, 7);
        Drag(panel.Noise().Track(), 100);
        EXPECT_EQ(block.wStohastic, static_cast<float>(std::exp(-1.0)));
        // The track follows the text even when the record refuses it, so it drops to 0 while the
        // weight stays at exp(-1).
        Type(panel.Noise().Edit(), "0");
        EXPECT_EQ(block.wStohastic, static_cast<float>(std::exp(-1.0)));
        EXPECT_EQ(Position(panel.Noise().Track()), 0);
        // Smoothness edits wDivGrad and noise edits wStohastic; swapped bindings would fail here.
        Type(panel.Smoothness().Edit(), "0.5");
        EXPECT_EQ(block.wDivGrad, 0.5f);
        EXPECT_EQ(Position(panel.Smoothness().Track()), 108);
    });
    // The panel is constructed with these two, but no edit above concerns them, so they must come
    // out unchanged.
    EXPECT_EQ(angle, 15.0f);
    EXPECT_EQ(strength, 0.5f);
}

// The edits must land in the dependence inside the slot. Relief accepts 0 here, as it does on the
// attribute page, and the stored template name selects the entry when the panel opens.
TEST_F(SurfacePanels, StochasticAttributeStoresZeroRelief)
{
    StochAttributeSlot slot;
    slot.dependence.templates = &store;
    slot.dependence.templateName = KVS::SharedString(u"гладкий");
    StochasticAttributePanel panel(u"Параметры поля атрибута", slot);
    Host host({&panel});
    RunScripted(host, u"Атрибут", "stochastic_attribute", [&](QWidget*) {
        EXPECT_EQ(Selected(panel.Choice().Combo()), 1);
        Type(panel.Relief().Edit(), "0");
        EXPECT_EQ(slot.dependence.reliefAnizotropy, 0.0f);
        EXPECT_EQ(Position(panel.Relief().Track()), 0);
        Type(panel.Variations().Edit(), "250");
        EXPECT_EQ(slot.dependence.varCount, 250);
        // Position 250 lies two steps of 50 right of the middle, so the exponent is 2 * 2 = 4.
        Drag(panel.Noise().Track(), 250);
        EXPECT_EQ(slot.dependence.wStohastic, static_cast<float>(std::exp(4.0)));
    });
}

} // namespace
