// The margins page over a grid record: its limits follow the record's counts
// when asked to, columns to the left and right pair, rows to the front and
// back pair.
#include <gtest/gtest.h>

#include "workspaces_extra/box3d/MarginsPanel.h"

namespace {

using namespace Box3D;

TEST(MarginsPanel, RefreshLimitsTakesTheRecordsCountsColumnsAndRowsEachToTheirPair)
{
    GridDomain d{.columns = 12, .rows = 9, .marginLeft = 3, .marginFront = 2, .marginRight = 4, .marginBack = 5};
    MarginsPanel m = MarginsPanel::MarginsPanelFromDomain(d);
    ASSERT_EQ(m.ColumnPair().Limit(), 12);
    ASSERT_EQ(m.RowPair().Limit(), 9);

    // The counts change in the record; the page learns them only when told.
    d.columns = 7;
    d.rows = 20;
    EXPECT_EQ(m.ColumnPair().Limit(), 12);
    m.RefreshLimits();
    EXPECT_EQ(m.ColumnPair().Limit(), 7);
    EXPECT_EQ(m.RowPair().Limit(), 20);
    // 3 + 4 leaves none of 7 columns: both shown invalid, the last valid
    // margins kept, in the page and the record; the rows stay valid.
    EXPECT_TRUE(m.ColumnPair().FirstInvalid());
    EXPECT_TRUE(m.ColumnPair().SecondInvalid());
    EXPECT_FALSE(m.RowPair().FirstInvalid());
    EXPECT_FALSE(m.RowPair().SecondInvalid());
    EXPECT_EQ(m.Left(), 3);
    EXPECT_EQ(m.Right(), 4);
    // A right margin that fits again is taken, into the record too.
    m.Edit(1).SetInt(2);
    m.ColumnPair().Validate();
    EXPECT_FALSE(m.ColumnPair().FirstInvalid());
    EXPECT_EQ(m.Right(), 2);
    EXPECT_EQ(d.marginRight, 2);

    // 2 + 5 of 7 rows leaves none: the back margin goes invalid and stays 5.
    d.rows = 7;
    m.RefreshLimits();
    EXPECT_EQ(m.RowPair().Limit(), 7);
    EXPECT_EQ(m.ColumnPair().Limit(), 7);
    EXPECT_TRUE(m.RowPair().SecondInvalid());
    EXPECT_EQ(d.marginBack, 5);
}

TEST(MarginsPanel, APageWithoutARecordKeepsItsLimits)
{
    const int32_t margins[4] = {1, 2, 3, 4};
    MarginsPanel m(margins, 11, 13);
    m.RefreshLimits();
    EXPECT_EQ(m.ColumnPair().Limit(), 11);
    EXPECT_EQ(m.RowPair().Limit(), 13);
    m.SetLimits(3, 8);
    m.RefreshLimits();
    EXPECT_EQ(m.ColumnPair().Limit(), 3);
    EXPECT_EQ(m.RowPair().Limit(), 8);
    EXPECT_TRUE(m.ColumnPair().SecondInvalid());
    EXPECT_FALSE(m.RowPair().FirstInvalid());
}

} // namespace
