/*
 * Checks lookup, replacement and removal in a window table, and that a missing handle gives null
 * from one lookup and an exception from the other. Handles and objects are plain numbers cast to
 * pointers, which the test only compares.
 */
#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "ui/WindowTable.h"

namespace {

HWND H(uintptr_t v) { return reinterpret_cast<HWND>(v); }
KVW::Window* W(uintptr_t v) { return reinterpret_cast<KVW::Window*>(v); }

TEST(WindowTable, KeepsHandlesSortedAndFindsThem)
{
    KVW::WindowTable table;
    // Handles above 2^63 sort as unsigned, after the small ones.
    const uintptr_t handles[] = {0x30, 0x10, ~uintptr_t(0) - 7, 0x20, 0x8000000000000000ull};
    // The object is the handle plus one, so a lookup that lands on a neighbour shows: 0x20 must
    // give 0x21.
    for (uintptr_t h : handles)
        table.Insert(H(h), W(h + 1));
    EXPECT_EQ(table.Count(), 5);
    for (uintptr_t h : handles)
        EXPECT_EQ(table.Find(H(h)), W(h + 1));
    table.Insert(H(0x20), W(0x99));
    EXPECT_EQ(table.Count(), 5) << "a listed handle is replaced, not added";
    EXPECT_EQ(table.Find(H(0x20)), W(0x99));
    table.Remove(H(0x10));
    EXPECT_EQ(table.FindOrNull(H(0x10)), nullptr);
    EXPECT_THROW(table.Find(H(0x10)), KVS::EInternal);
    // Removing 0x10 must leave the remaining entries reachable.
    EXPECT_EQ(table.Find(H(0x30)), W(0x31));
}

} // namespace
