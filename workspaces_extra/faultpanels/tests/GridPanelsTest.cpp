// The grid panels on the real Qt controls: the margins page that the cube
// grid panel and the fault grid group share (a pair over its cell count,
// shown red and not taken while it does not fit), the domain page's frame,
// and the read-only grid summary with its fixed region.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "platform/ui/qt/tests/QtScript.h"
#include "platform/ui/qt/tests/QtWindowEnvironment.h"
#include "ui/Buttons.h"
#include "workspaces/editors/tests/EditorTestSupport.h"
#include "workspaces_extra/faultpanels/GridCellsPanel.h"
#include "workspaces_extra/box3d/BoxPanels.h"

TESSARO_QT_WINDOW_ENVIRONMENT;

namespace {

using EditorTest::Peer;

// The text is read from the Qt control itself, so the checks see what the user would see and not a
// value the panel keeps.
QString TextOf(KVW::Window& edit) { return Peer<QLineEdit>(edit)->text(); }

// Red as the edit paints it: the colour its handler gives the text.
bool ShownRed(KVW::Window& edit)
{
    QLineEdit* line = Peer<QLineEdit>(edit);
    // Rendering the widget makes it paint at once, so the palette read next is the one its
    // painting leaves. This works as well for an edit on a page that is not in front.
    line->grab();
    return line->palette().color(QPalette::Text) == QColor(255, 0, 0);
}

void ShowTab(KVW::TabControl& tabs, int index)
{
    auto* bar = Peer<QWidget>(tabs)->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    bar->setCurrentIndex(index);
    // Delivers the events the switch has queued before the caller reads the new page or types into
    // it.
    QApplication::processEvents();
}

void TypeInto(KVW::Window& edit, const char* text) { EditorTest::Type(Peer<QLineEdit>(edit), QString::fromLatin1(text)); }

// The whole text at once, as a paste does: one change.
void PasteInto(KVW::Window& edit, const char16_t* text) { SetWindowTextW(edit.GetHandle(), text); }

TEST(GridParamsPanel, AMarginPairThatLeavesNoCellIsShownRedAndKeepsItsLastValidMargins)
{
    Box3D::GridParamsPanel grid;
    KVW::CancelButton close;
    KVW::LayoutDialog dialog(40, 40, 40, 40, 9, {&grid.Group(), &close});
    const Box3D::GridDomain& d = grid.Domain();
    // RunModal below blocks until the dialog closes, so the script is set up first and its step
    // runs inside that call. The step has to close the dialog itself, which the click at its end
    // does.
    QtTest::Script script({[&](QWidget* w) {
        ShowTab(grid.Tabs(), 1);
        // Margins 0 and 2 are judged together against the columns, while margin 1 belongs to the
        // rows, so typing into it leaves the colour of the other two alone.
        KVW::NumberEdit& left = grid.Margin(0);
        KVW::NumberEdit& right = grid.Margin(2);
        KVW::NumberEdit& front = grid.Margin(1);
        // The sums in the table below are worked out for 50 columns; with another default its rows
        // would mean nothing.
        ASSERT_EQ(d.columns, 50);
        struct Step {
            KVW::NumberEdit* edit;
            const char16_t* text;
            // Within each row the two flags agree: a pair is refused or taken as a whole, even
            // when just one of its edits was changed.
            bool leftRed, rightRed;
            // What the domain holds after the step. While the pair is red this differs from the
            // texts in the edits.
            int32_t storedLeft, storedRight;
        };
        // The rows build on one another, since texts and stored margins carry over. The 19 is
        // judged against the 30 still standing at the left, and 30 + 19 = 49 leaves one column,
        // the least a pair may leave.
        const Step steps[] = {
            {&left, u"30", false, false, 30, 0},
            {&right, u"25", true, true, 30, 0},   // 55 of 50 columns: neither is taken
            {&right, u"19", false, false, 30, 19}, // 49: both fit
            {&left, u"1001", true, true, 30, 19},  // beyond 1000 whatever the sum
            {&left, u"x", true, true, 30, 19},     // no number at all
            {&left, u"0", false, false, 0, 19},
        };
        for (const Step& s : steps) {
            // Entered key by key, 1001 would pass through 1 and 10, which fit beside 19 and would
            // be stored in place of the 30 expected here.
            PasteInto(*s.edit, s.text);
            EXPECT_EQ(ShownRed(left), s.leftRed) << QString::fromUtf16(s.text).toStdString();
            EXPECT_EQ(ShownRed(right), s.rightRed) << QString::fromUtf16(s.text).toStdString();
            EXPECT_EQ(grid.MarginsPage().ColumnPair().FirstInvalid(), s.leftRed) << QString::fromUtf16(s.text).toStdString();
            EXPECT_EQ(d.marginLeft, s.storedLeft) << QString::fromUtf16(s.text).toStdString();
            EXPECT_EQ(d.marginRight, s.storedRight) << QString::fromUtf16(s.text).toStdString();
        }
        // Back to 30 + 19 = 49, which fits 50 columns but not the 40 set below.
        TypeInto(left, "30");
        TypeInto(front, "7");
        EXPECT_EQ(d.marginFront, 7);
        EXPECT_FALSE(ShownRed(front));
        QtTest::SavePicture(w, "grid_margins_fit.png");
        // Fewer columns than the margins take: red at once, the margins kept.
        ShowTab(grid.Tabs(), 0);
        // The rows follow to 40, so both pairs get a new limit: 49 no longer fits the columns,
        // while the front margin's 7 still fits the rows.
        TypeInto(grid.CellsX(), "40");
        EXPECT_EQ(d.columns, 40);
        EXPECT_EQ(d.rows, 40);
        EXPECT_EQ(grid.MarginsPage().ColumnPair().Limit(), 40);
        EXPECT_EQ(grid.MarginsPage().RowPair().Limit(), 40);
        ShowTab(grid.Tabs(), 1);
        EXPECT_TRUE(ShownRed(left));
        EXPECT_TRUE(ShownRed(right));
        EXPECT_FALSE(ShownRed(front));
        EXPECT_EQ(d.marginLeft, 30);
        EXPECT_EQ(d.marginRight, 19);
        QtTest::SavePicture(w, "grid_margins_red.png");
        // More columns again: the typed pair fits and is shown so.
        ShowTab(grid.Tabs(), 0);
        TypeInto(grid.CellsX(), "60");
        // Asked while the counts page is in front, so the pair must have been judged again without
        // its own page being shown.
        EXPECT_FALSE(ShownRed(left));
        EXPECT_FALSE(ShownRed(right));
        EXPECT_EQ(d.marginRight, 19);
        EditorTest::ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Параметры сетки", nullptr));
    // Without this check the test could pass on a dialog that closed before the script had run.
    EXPECT_TRUE(script.Done());
}

TEST(GridParamsPanel, TheDomainPageTakesAFrameOverTheCountsItHas)
{
    Box3D::GridParamsPanel grid;
    KVW::CancelButton close;
    KVW::LayoutDialog dialog(40, 40, 40, 40, 9, {&grid.Group(), &close});
    const Box3D::GridDomain& d = grid.Domain();
    QtTest::Script script({[&](QWidget* w) {
        // The counts stay 50 x 50: cells of 2 from (10, 20).
        ASSERT_TRUE(grid.DomainPage().SetFromFrame({2.0, 0.0, 10.0, 20.0}));
        EXPECT_EQ(d.columns, 50);
        EXPECT_EQ(d.rows, 50);
        EXPECT_FLOAT_EQ(d.x0, 10.0f);
        // The far edges come from the counts: 10 + 50 · 2 = 110 here and 20 + 50 · 2 = 120 in y.
        EXPECT_FLOAT_EQ(d.x1, 110.0f);
        EXPECT_FLOAT_EQ(d.y0, 20.0f);
        EXPECT_FLOAT_EQ(d.y1, 120.0f);
        // The edits have to be refilled along with the domain, or the page would go on showing the
        // old range.
        EXPECT_EQ(TextOf(grid.RangeEdit(0, true)), QStringLiteral("110.000000"));
        EXPECT_EQ(TextOf(grid.Angle()), QStringLiteral("0.000000"));
        // A frame of no length changes nothing.
        EXPECT_FALSE(grid.DomainPage().SetFromFrame({0.0, 0.0, 1.0, 1.0}));
        EXPECT_FLOAT_EQ(d.x1, 110.0f);
        // The drag tool's counts with a frame turned by 90 degrees.
        grid.SetFrame(5, 10, {0.0, 3.0, 0.0, 0.0});
        EXPECT_EQ(d.columns, 10);
        EXPECT_EQ(d.rows, 5);
        EXPECT_FLOAT_EQ(d.x1 - d.x0, 30.0f);
        EXPECT_FLOAT_EQ(d.y1 - d.y0, 15.0f);
        EXPECT_FLOAT_EQ(d.angle, 90.0f);
        EXPECT_EQ(TextOf(grid.CellsX()), QStringLiteral("10"));
        EXPECT_EQ(grid.MarginsPage().ColumnPair().Limit(), 10);
        EXPECT_EQ(grid.MarginsPage().RowPair().Limit(), 5);
        EditorTest::ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Параметры сетки", nullptr));
    EXPECT_TRUE(script.Done());
}

TEST(FaultGridGroup, ItsMarginsAreTheSharedPageFollowingTheGrid)
{
    FaultPanels::FaultGridGroup group(u"Параметры сетки с 3D разломами");
    KVW::CancelButton close;
    KVW::LayoutDialog dialog(40, 40, 40, 40, 9, {&group, &close});
    QtTest::Script script({[&](QWidget* w) {
        ShowTab(group.Tabs(), 1);
        FaultPanels::MarginsPanel& m = group.MarginsPage();
        ASSERT_EQ(group.MetricRef()->colCount, 15);
        // On the shared page edits 0 and 1 are the left and right margins of one pair, unlike the
        // cube panel's numbering, where 1 is the front margin.
        TypeInto(m.Edit(0), "9");
        TypeInto(m.Edit(1), "6"); // 15 of 15
        EXPECT_TRUE(ShownRed(m.Edit(0)));
        EXPECT_TRUE(ShownRed(m.Edit(1)));
        // The 9 was taken while the right margin was still 0. The 6 would leave no column, so
        // Right stays 0 although its edit reads 6.
        EXPECT_EQ(m.Left(), 9);
        EXPECT_EQ(m.Right(), 0);
        // With 16 columns the waiting 9 + 6 = 15 fits, and the 6 is taken without being typed
        // again.
        group.SetColumns(16);
        EXPECT_FALSE(ShownRed(m.Edit(1)));
        EXPECT_EQ(m.Right(), 6);
        // The end is the column count less the right margin: 16 - 6 = 10.
        EXPECT_EQ(group.Working().columnEnd, 10);
        EditorTest::ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Параметры сетки", nullptr));
    EXPECT_TRUE(script.Done());
}

TEST(GridInfoPanel, ShowsTheMetricReadOnlyOverAFixedRegion)
{
    // The counts are given rows first: 12 rows and 34 columns. Being unequal, they would show a
    // swap in the edits.
    KVG::TsroGridMetricHolder metric =
        KVG::TsroGridMetricHolder::Create(KVG::GridCounts{12, 34}, 2.5f, KVG::WorldPoint3F{7.0f, 8.0f, 9.0f}, 40.0f,
                                          nullptr);
    FaultPanels::GridInfoPanel info(nullptr, u"Сетка", metric);
    FaultPanels::GridSource& bounds = info.Bounds();
    const FaultPanels::Extent box = bounds.GridExtent();
    EXPECT_EQ(box.x0, -200.0f);
    EXPECT_EQ(box.x1, 400.0f);
    EXPECT_EQ(box.y0, -200.0f);
    EXPECT_EQ(box.y1, 400.0f);
    EXPECT_EQ(box.z0, 0.0f);
    EXPECT_EQ(box.z1, 200.0f);
    EXPECT_FALSE(bounds.IsDepth());
    // The addresses are compared because the panel must refer to the caller's holder and not to a
    // copy; the holder therefore has to outlive the panel.
    EXPECT_EQ(&bounds.MetricRef(), &metric);
    KVW::CancelButton close;
    KVW::LayoutDialog dialog(40, 40, 40, 40, 9, {&info, &close});
    QtTest::Script script({[&](QWidget* w) {
        EXPECT_EQ(TextOf(info.ColumnsEdit()), QStringLiteral("34"));
        EXPECT_EQ(TextOf(info.RowsEdit()), QStringLiteral("12"));
        EXPECT_EQ(TextOf(info.StepEdit()), QStringLiteral("2.500000"));
        for (KVW::NumberEdit* e : {&info.ColumnsEdit(), &info.RowsEdit(), &info.StepEdit()})
            EXPECT_TRUE(Peer<QLineEdit>(*e)->isReadOnly());
        QtTest::SavePicture(w, "grid_info.png");
        EditorTest::ButtonIn(w, u"Отмена")->click();
    }});
    EXPECT_FALSE(dialog.RunModal(u"Сетка", nullptr));
    EXPECT_TRUE(script.Done());
    // Another metric in the holder: the region stays what it was.
    metric = KVG::TsroGridMetricHolder::Create(KVG::GridCounts{1, 1}, 1.0f, KVG::WorldPoint3F{}, 1.0f, nullptr);
    EXPECT_EQ(bounds.GridExtent().x1, 400.0f);
    // The new metric is seen through the same holder, without the panel being told.
    EXPECT_EQ(bounds.MetricRef()->colCount, 1);
}

} // namespace
