/*
 * Checks that the registered icon groups give back the very pixels that Draw makes for a size, and
 * that a window gets its big and small icons once they are loaded. The second test depends on its
 * order: show without icons, load, show again, destroy the window, free the icons.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/ProgramIcons.h"

namespace {

TEST(ProgramIcons, TheThreeGroupsGiveTheMarkAtTheIconSizes)
{
    ASSERT_TRUE(ProgramIcons::RegisterResources());
    ASSERT_TRUE(ProgramIcons::RegisterResources()); // once only: the groups keep their three images
    for (WORD id : {ProgramIcons::kFileIcon, ProgramIcons::kLargeIcon, ProgramIcons::kSmallIcon})
        for (int side : {16, 32, 48}) {
            // Puts group and size in one number for the failure text: an id of 2 at side 48 would
            // show as 248.
            SCOPED_TRACE(id * 100 + side);
            auto icon =
                static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
            ASSERT_NE(icon, nullptr);
            int w = 0, h = 0;
            const uint32_t* px = nullptr;
            ASSERT_TRUE(Ui::IconPixels(icon, &w, &h, &px));
            ASSERT_EQ(w, side);
            // The image drawn at that size, not a scaled one.
            std::vector<uint32_t> drawn(static_cast<size_t>(side) * side);
            ProgramIcons::Draw(side, drawn.data());
            EXPECT_EQ(std::vector<uint32_t>(px, px + drawn.size()), drawn);
            // Transparent corners, an opaque blue middle of the tile, and the
            // orange curve somewhere.
            EXPECT_EQ(px[0] >> 24, 0u);
            // Row side / 8 + 1 and the middle column, in row-major order: for side 16 that is row
            // 3, column 8, index 3 * 16 + 8 = 56.
            const uint32_t inside = px[static_cast<size_t>(side / 8 + 1) * side + side / 2];
            EXPECT_EQ(inside >> 24, 0xFFu);
            // Alpha is the top byte, then red, green and blue, so this asks for more blue than
            // red.
            EXPECT_GT(inside & 0xFF, (inside >> 16) & 0xFF);
            bool orange = false;
            for (size_t i = 0; i < drawn.size(); ++i)
                orange |= ((px[i] >> 16) & 0xFF) > 200 && (px[i] & 0xFF) < 80;
            EXPECT_TRUE(orange);
            DestroyIcon(icon);
        }
}

TEST(ProgramIcons, WindowsGetTheLoadedIconsAndNothingBefore)
{
    HWND window = CreateWindowExW(0, u"#32770", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowProgramIcons(window);
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
    ASSERT_TRUE(LoadProgramIcons());
    ShowProgramIcons(window);
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(AppIconLarge));
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(AppIconSmall));
    // The window goes before the icons are freed, so it is not left showing a dead handle.
    DestroyWindow(window);
    FreeProgramIcons();
    EXPECT_EQ(AppIconLarge, nullptr);
}

} // namespace
