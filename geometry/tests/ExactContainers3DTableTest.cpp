// The row-table fillers: every value of the table from the source, rows
// outer, columns inner, and nothing for a table without rows.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "geometry/ExactContainers3D.h"

namespace {

struct Three {
    int32_t i, j, order;
};
struct Six {
    double i, j, order;
};

// Stands in for a table source: it logs the index pairs and stamps each value with the number of
// earlier calls, so both the positions and the order of the calls can be checked.
struct Source {
    int32_t calls = 0;
    std::vector<std::pair<int32_t, int32_t>> seen;
    void FillPair12(Three& v, int32_t i, int32_t j)
    {
        seen.emplace_back(i, j);
        v = Three{i, j, calls++};
    }
    void FillPair24(Six& v, int32_t i, int32_t j)
    {
        seen.emplace_back(i, j);
        v = Six{double(i), double(j), double(calls++)};
    }
};

// Owns one separate buffer per row plus the array of row pointers.
template <class T>
struct Rows {
    std::vector<std::vector<T>> data;
    std::vector<T*> rows;
    Rows(int32_t r, int32_t c) : data(size_t(r), std::vector<T>(size_t(c))), rows(size_t(r))
    {
        for (int32_t k = 0; k < r; ++k)
            rows[size_t(k)] = data[size_t(k)].data();
    }
    // A view into this object, valid while it lives; r and c must not exceed the constructor's
    // sizes.
    Table2D<T> Table(int32_t r, int32_t c) { return Table2D<T>{rows.data(), r, c}; }
};

} // namespace

TEST(ExactContainers3D, RowTablesAreFilledRowsOuterColumnsInner)
{
    const std::vector<std::pair<int32_t, int32_t>> order{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    {
        Rows<Three> t(2, 3);
        Source s;
        KVG::Table2D12::FillFromSource(t.Table(2, 3), s);
        EXPECT_EQ(s.seen, order);
        EXPECT_EQ(t.data[1][2].i, 1);
        EXPECT_EQ(t.data[1][2].j, 2);
        // Row 0 takes calls 0 to 2, so the first cell of row 1 is stamped 3.
        EXPECT_EQ(t.data[1][0].order, 3);
    }
    {
        Rows<Six> t(2, 3);
        Source s;
        KVG::Table2D24::FillFromSource(t.Table(2, 3), s);
        EXPECT_EQ(s.seen, order);
        EXPECT_EQ(t.data[0][2].order, 2.0);
        EXPECT_EQ(t.data[1][1].j, 1.0);
    }
    // The row pointer is null, so any read of it would crash. A column count of 3 without rows
    // must still cause no call.
    Source none;
    KVG::Table2D12::FillFromSource(Table2D<Three>{nullptr, 0, 3}, none);
    KVG::Table2D24::FillFromSource(Table2D<Six>{nullptr, 0, 0}, none);
    EXPECT_EQ(none.calls, 0);
}
