/*
 * Checks how icon images registered under a number turn into icon handles, and how a window keeps
 * such handles. The first test registers two sizes under one number, loads them through LoadImageW
 * at several sizes, reads the pixels back with Ui::IconPixels and destroys the handles at the end.
 * The second test needs no image: it sends WM_SETICON and WM_GETICON to a window and follows the
 * values answered.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/User.h"
#include "platform/win/Kernel.h"

namespace {

// A 4 × 4 image of four 2 × 2 quadrants with distinct colours.
std::vector<uint32_t> Quadrants()
{
    // Colours go left to right, then top to bottom. Pixel x = 3, y = 1 takes entry (1 / 2) * 2 + 3
    // / 2 = 1, the half-transparent red.
    const uint32_t q[4] = {0xFF102030, 0x80FF0000, 0x00000000, 0xFF00FF40};
    std::vector<uint32_t> image(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image[static_cast<size_t>(y) * 4 + x] = q[(y / 2) * 2 + x / 2];
    return image;
}

TEST(Icons, AnIconIsMadeFromTheNearestImageOfItsGroupAtTheAskedSize)
{
    const std::vector<uint32_t> image = Quadrants();
    ASSERT_TRUE(Ui::AddIconResource(901, 4, 4, image.data()));
    std::vector<uint32_t> big(64 * 64, 0xFFABCDEF);
    ASSERT_TRUE(Ui::AddIconResource(901, 64, 64, big.data()));
    // Sides of 0 and 300 are refused, so the loads below still choose between the 4 and the 64
    // pixel image.
    EXPECT_FALSE(Ui::AddIconResource(901, 0, 4, image.data()));
    EXPECT_FALSE(Ui::AddIconResource(901, 300, 4, image.data()));

    // Shrunk by two: each pixel the mean of its quadrant, channel by channel.
    auto icon = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(901), IMAGE_ICON, 2, 2, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    const uint32_t* px = nullptr;
    ASSERT_TRUE(Ui::IconPixels(icon, &w, &h, &px));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // A quadrant of one colour averages to itself, so the values are exact, alpha included.
    EXPECT_EQ(std::vector<uint32_t>(px, px + 4), (std::vector<uint32_t>{0xFF102030, 0x80FF0000, 0, 0xFF00FF40}));

    // 48 is nearer the large image, which is scaled down to it.
    auto large = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(901), IMAGE_ICON, 48, 48, LR_DEFAULTCOLOR));
    ASSERT_TRUE(Ui::IconPixels(large, &w, &h, &px));
    EXPECT_EQ(w, 48);
    // 48 is 16 away from 64 but 44 away from 4. The source has a single colour, so even the last
    // pixel, index 2303, must come out unchanged.
    EXPECT_EQ(px[47 * 48 + 47], 0xFFABCDEFu);
    // No size: the metric's with LR_DEFAULTSIZE, else the image's own.
    auto metric = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(901), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    ASSERT_TRUE(Ui::IconPixels(metric, &w, &h, &px));
    EXPECT_EQ(w, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);

    // The last error tells an unknown number from a type that is not served.
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(902), IMAGE_ICON, 16, 16, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(901), 0 /* a bitmap */, 16, 16, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    for (HICON i : {icon, large, metric})
        EXPECT_TRUE(DestroyIcon(i));
    // A destroyed handle is refused by both calls.
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_FALSE(Ui::IconPixels(icon, &w, &h, &px));
}

TEST(Icons, AWindowKeepsItsBigAndSmallIconAndAnswersThePreviousOne)
{
    HWND window = CreateWindowExW(0, u"#32770", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Made-up values are enough here, because the window is expected only to store them and hand
    // them back.
    const auto a = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x1000));
    const auto b = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x2000));
    EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(a)), 0);
    EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(b)), 0);
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(a));
    // Setting 0 clears the big icon and answers the old one; the small icon has its own slot and
    // stays.
    EXPECT_EQ(SendMessageW(window, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(a));
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(b));
    EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
    DestroyWindow(window);
}

} // namespace
