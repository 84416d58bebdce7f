// The fault-network editor and its dialog on the framework's test backend:
// the list of networks with the engine networks beside it, deleting
// selected rows with the selection mark following, and the dialog's kind
// boxes, texts and name.
#include <gtest/gtest.h>

#include "platform/ui/CommCtrl.h"
#include "ui/tests/FrameworkTestSupport.h"
#include "workspaces_extra/faultscene/FaultNetworkDialog.h"
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"

namespace {

using namespace FaultScenes;
using FwTest::Framework;
using FwTest::ScriptDialog;

class TestGrid final : public MetricSource {
public:
    KVG::TsroGridMetricHolder Metric() override { return metric; }
    KVG::TsroGridMetricHolder metric = KVG::TsroGridMetricHolder::Create({3, 4}, 10.0f, {0, 0, 0}, 64.0f, nullptr);
};

FaultSurface Wall(float x, uint8_t flag = 0)
{
    FaultSurface s;
    s.segments = {{{x, 0, 0}, {x, 0, 64}}, {{x, 30, 0}, {x, 30, 64}}};
    s.flag = flag;
    return s;
}

class Editors : public Framework {
protected:
    std::vector<std::u16string> Rows(FaultNetworkEditor& e)
    {
        std::vector<std::u16string> out;
        for (const auto& i : e.Items())
            out.push_back(i.name);
        return out;
    }
    void Select(FaultNetworkEditor& e, std::vector<int> rows, int mark)
    {
        FwTest::ListState& s = backend_.lists[e.List().GetHandle()];
        for (auto& st : s.states)
            st = 0;
        for (int r : rows)
            s.states[size_t(r)] = LVIS_SELECTED;
        s.selectionMark = mark;
    }
    TestGrid grid;
};

TEST_F(Editors, NetworksAreAddedEditedAndDeletedWithTheirEngineNetworks)
{
    FaultNetworkEditor editor(grid);
    EXPECT_EQ(std::u16string(editor.TabCaption()), u"3D разломы");
    ScriptDialog d(0, {&editor});
    d.script = [&](ScriptDialog& self) {
        for (int i = 0; i < 5; ++i)
            editor.AddNetwork(std::u16string(u"n") + char16_t(u'0' + i), {Wall(5.0f + 6 * i)});
        FwTest::ListState& s = backend_.lists[editor.List().GetHandle()];
        ASSERT_EQ(s.states.size(), 5u);
        EXPECT_EQ(s.selectionMark, 4) << "the new row is selected";
        EXPECT_EQ(editor.Networks().Entries().count, 5);

        // The grid changed: an add builds nothing until the networks are asked for.
        editor.OnGridChanged();
        editor.AddNetwork(u"n5", {Wall(35)});
        EXPECT_EQ(editor.Networks().Entries().count, 0);
        EXPECT_EQ(editor.BuildNetworks().count, 6);

        // Two selected rows go in one pass, their engine networks with them.
        Select(editor, {1, 3}, 3);
        Click(editor.DeleteButton());
        EXPECT_EQ(Rows(editor), (std::vector<std::u16string>{u"n0", u"n2", u"n4", u"n5"}));
        EXPECT_EQ(editor.Networks().Entries().count, 4);
        EXPECT_EQ(s.states.size(), 4u);
        // The mark goes to the row that took the marked row's place (n4).
        EXPECT_EQ(s.selectionMark, 2);
        EXPECT_EQ(s.states[2], UINT(LVIS_SELECTED | LVIS_FOCUSED));
        Select(editor, {3}, 3);
        Click(editor.DeleteButton());
        EXPECT_EQ(Rows(editor), (std::vector<std::u16string>{u"n0", u"n2", u"n4"}));
        // The last row went: the new last row.
        EXPECT_EQ(s.selectionMark, 2);
        // Nothing selected: nothing removed.
        Select(editor, {}, -1);
        Click(editor.DeleteButton());
        EXPECT_EQ(editor.Items().size(), 3u);

        // A name is shown cut to the list's 259 characters, kept whole.
        editor.ReplaceNetwork(0, std::u16string(300, u'я'), {Wall(5), Wall(9, 1)});
        EXPECT_EQ(editor.Items()[0].name.size(), 300u);
        EXPECT_EQ(editor.Items()[0].surfaces.size(), 2u);
        EXPECT_EQ(editor.Networks().Entries()[0].network->faults.count, 2);
        NMLVDISPINFOW info{};
        info.item.mask = LVIF_TEXT;
        info.item.iItem = 0;
        Notify(editor.List(), LVN_GETDISPINFOW, &info.hdr);
        EXPECT_EQ(std::u16string(info.item.pszText), std::u16string(259, u'я'));
        EXPECT_THROW(editor.RemoveAt(3), KVS::ERange);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(TakeQuit(), -1);
}

class ScriptedNetworkDialog : public FaultNetworkDialog {
public:
    using FaultNetworkDialog::FaultNetworkDialog;
    std::function<void(ScriptedNetworkDialog&)> script;
    bool OnInitDialog(KVW::Window* focus) override
    {
        const bool r = FaultNetworkDialog::OnInitDialog(focus);
        if (script)
            script(*this);
        return r;
    }
};

TEST_F(Editors, TheDialogShowsTheKindOfTheSelectedSurfaceAndHandsBackTheName)
{
    EXPECT_EQ(FormatSegment({{1.005f, -2.5f, 0}, {10, 20.126f, 64}}), u"(1.00; -2.50; 0.00) - (10.00; 20.13; 64.00)");

    // Without surfaces: an empty tree and both boxes disabled.
    ScriptedNetworkDialog empty(u"пусто", {});
    empty.script = [&](ScriptedNetworkDialog& self) {
        EXPECT_FALSE(IsWindowEnabled(self.FaultBox().GetHandle()));
        EXPECT_FALSE(IsWindowEnabled(self.RiftBox().GetHandle()));
        EXPECT_EQ(self.Tree().TopItems().count, 0);
        self.OnCancel();
    };
    EXPECT_FALSE(empty.RunModal(u"Редактировать сеть разломов", nullptr));

    ScriptedNetworkDialog d(std::u16string(1030, u'a'), {Wall(5), Wall(9, 1)});
    EXPECT_EQ(d.Name().size(), kNetworkNameLimit);
    d.script = [&](ScriptedNetworkDialog& self) {
        ASSERT_EQ(self.Tree().TopItems().count, 2);
        HTREEITEM rift = self.Tree().TopItems()[1];
        EXPECT_EQ(backend_.treeItems[self.Tree().TopItems()[0]].text, u"поверхность разлома");
        EXPECT_EQ(backend_.treeItems[rift].text, u"поверхность разрыва");
        HTREEITEM segment = nullptr;
        for (auto& [h, item] : backend_.treeItems)
            if (item.parent == rift && item.text == u"(9.00; 30.00; 0.00) - (9.00; 30.00; 64.00)")
                segment = h;
        ASSERT_NE(segment, nullptr);
        // Selecting a segment shows its surface's kind: the rift box checked
        // and disabled, the fault box free.
        NMTREEVIEWW sel{};
        sel.itemNew.hItem = segment;
        Notify(self.Tree(), TVN_SELCHANGEDW, &sel.hdr);
        EXPECT_TRUE(self.RiftBox().IsChecked());
        EXPECT_FALSE(IsWindowEnabled(self.RiftBox().GetHandle()));
        EXPECT_FALSE(self.FaultBox().IsChecked());
        EXPECT_TRUE(IsWindowEnabled(self.FaultBox().GetHandle()));
        sel.itemNew.hItem = self.Tree().TopItems()[0];
        Notify(self.Tree(), TVN_SELCHANGEDW, &sel.hdr);
        EXPECT_TRUE(self.FaultBox().IsChecked());
        EXPECT_TRUE(IsWindowEnabled(self.RiftBox().GetHandle()));
        // "Загрузить из файла" has no action and shows it.
        EXPECT_FALSE(IsWindowEnabled(self.LoadButton().GetHandle()));
        Click(self.LoadButton());
        EXPECT_EQ(self.Surfaces()[0].flag, 0);
        Type(self.NameEdit(), u"сеть 1");
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"Редактировать сеть разломов", nullptr));
    EXPECT_EQ(d.Name(), u"сеть 1");
}

} // namespace
