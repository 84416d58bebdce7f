// The shape checks of what a job hands back. An outcome comes from another
// process (or from an engine that may have failed half way), so a workspace
// reads a count or a row only after it has been checked against what the
// task asked for: every count as expected and every block it speaks of
// present.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "interfaces/OutcomeRecords.h"

namespace OutcomeShapes {

// Any number of items, their block present when there are any.
template <class T>
bool Held(const KVS::Array<T>& a) noexcept
{
    return a.count >= 0 && (a.count == 0 || a.items);
}

// Exactly `count` items, their block present when there are any.
template <class T>
bool Holds(const KVS::Array<T>& a, int64_t count) noexcept
{
    return a.count == count && (count == 0 || a.items);
}

// Exactly rows × cols: the row array present (even for no rows) and every row in it.
template <class T>
bool TableShaped(const RowTable<T>& t, int64_t rows, int64_t cols) noexcept
{
    if (!t.rows || t.rowCount != rows || t.colCount != cols)
        return false;
    for (int32_t i = 0; i < t.rowCount; ++i)
        if (!t.rows[i])
            return false;
    return true;
}

// Any number of tables of rows × cols: the table array present when there
// are any, and every table and every row of each.
template <class T>
bool Table3DShaped(const RowTable3D<T>& t, int64_t rows, int64_t cols) noexcept
{
    if (t.d0 < 0 || t.d1 != rows || t.d2 != cols || (t.d0 > 0 && !t.tables))
        return false;
    for (int32_t v = 0; v < t.d0; ++v) {
        if (!t.tables[v])
            return false;
        for (int32_t i = 0; i < t.d1; ++i)
            if (!t.tables[v][i])
                return false;
    }
    return true;
}

// Exactly tables × rows × cols, checked as above.
template <class T>
bool Table3DShaped(const RowTable3D<T>& t, int64_t tables, int64_t rows, int64_t cols) noexcept
{
    return t.d0 == tables && Table3DShaped(t, rows, cols);
}

} // namespace OutcomeShapes
