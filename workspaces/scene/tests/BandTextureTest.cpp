// Which fill-level lists are equal bands end to end (drawn in one pass with
// the band texture), the texture's texels, and the texture coordinate that
// puts every level bound on a texel edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "workspaces/display/FillLevels.h"
#include "workspaces/scene/SurfaceDrawing.h"

namespace {

using Bounds = std::vector<std::pair<float, float>>;

// Takes the bounds as given, without checking order or contact, so that malformed lists can be
// built. One colour serves for all levels, since EvenBandsOf looks only at bounds.
std::vector<FillLevel> Levels(const Bounds& bounds)
{
    std::vector<FillLevel> levels;
    for (const auto& [from, to] : bounds)
        levels.push_back(FillLevel{from, to, 0x123456});
    return levels;
}

// Goes through FillLevels::Make, so the bounds carry the float rounding that the tolerance has to
// absorb.
std::vector<FillLevel> Generated(float lo, float hi, int32_t n)
{
    std::vector<FillLevel> levels;
    for (int32_t i = 0; i < n; ++i)
        levels.push_back(FillLevels::Make(lo, hi, n, 0x0000FF, 0xFF0000, i));
    return levels;
}

// Ten levels of 10 from 0 (tolerance 1.9e-4) or from 1000 (tolerance
// 2.1e-3), the bound at `at` moved by `by` as the top of one level and the
// bottom of the next, or as the top alone.
std::vector<FillLevel> Moved(float lo, float at, float by, bool both)
{
    std::vector<FillLevel> levels = Generated(lo, lo + 100, 10);
    for (size_t i = 0; i < levels.size(); ++i) {
        // The bound is found by exact comparison, so `at` must be a value the generated levels
        // hold exactly; otherwise nothing moves and the list stays even.
        if (levels[i].to == at)
            levels[i].to += by;
        if (both && levels[i].from == at)
            levels[i].from += by;
    }
    return levels;
}

TEST(BandTexture, GeneratedLevelsAreEvenBands)
{
    // The cases vary sign, size and count: a range across zero, a single level whose top is
    // compared with itself, and 255 narrow bands whose step has no exact float value.
    struct Case {
        float lo, hi;
        int32_t n;
    } const cases[] = {
        {0, 100, 10}, {-37.5f, 12.25f, 7}, {1000, 1010, 10}, {-1e-3f, 1e-3f, 3}, {5, 6, 1}, {0.1f, 0.7f, 255},
        {1e6f, 1e6f + 1000, 10}, // bands of 100 against a tolerance of 1.9
    };
    for (const Case& c : cases) {
        const std::vector<FillLevel> levels = Generated(c.lo, c.hi, c.n);
        EvenBands bands;
        ASSERT_TRUE(EvenBandsOf(levels.data(), c.n, bands)) << c.lo << " to " << c.hi << " in " << c.n;
        // Exact equality is right here: lo and hi are copied from the outer bounds, not computed.
        EXPECT_EQ(bands.lo, levels.front().from);
        EXPECT_EQ(bands.hi, levels.back().to);
        EXPECT_EQ(bands.count, c.n);
    }
}

TEST(BandTexture, OtherListsAreNotEvenBands)
{
    // Moving the last top by 4e-4 also moves hi, which stretches the expected step by about 4e-5.
    // The bound at 90 is then expected near 90.00036, further off than the tolerance of 1.9e-4, so
    // the list fails at inner bounds although its top matches hi. For the NaN case the outer
    // bounds are finite, so only the comparison inside the loop can reject it.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<FillLevel> levels;
        bool even;
    } const cases[] = {
        {"a bound moved within the tolerance", Moved(0, 30, 1e-4f, true), true},
        {"a bound moved beyond it", Moved(0, 30, 4e-4f, true), false},
        {"a bound moved down within it", Moved(0, 70, -1e-4f, true), true},
        {"a bound moved down beyond it", Moved(0, 70, -4e-4f, true), false},
        {"a bound among larger values within its wider tolerance", Moved(1000, 1030, 1e-3f, true), true},
        {"the same beyond it", Moved(1000, 1030, 4e-3f, true), false},
        {"a level's top alone moved: a gap", Moved(0, 40, 4e-4f, false), false},
        {"the last level's top moved: the bands no longer equal", Moved(0, 100, 4e-4f, false), false},
        {"a gap", Levels({{0, 10}, {20, 30}}), false},
        {"an overlap", Levels({{0, 20}, {10, 30}}), false},
        {"end to end but unequal", Levels({{0, 10}, {10, 30}}), false},
        {"out of order", Levels({{10, 20}, {0, 10}}), false},
        {"reversed", Levels({{10, 0}}), false},
        {"no width", Levels({{5, 5}}), false},
        {"a NaN bound", Levels({{0, 1}, {1, nan}, {2, 3}}), false},
        {"an endless top", Levels({{0, inf}}), false},
        {"bands finer than the float rounding of their values", Generated(1e6f, 1e6f + 1, 10), false},
        {"a single level", Levels({{-3, 4}}), true},
    };
    for (const Case& c : cases) {
        EvenBands bands;
        EXPECT_EQ(EvenBandsOf(c.levels.data(), static_cast<int32_t>(c.levels.size()), bands), c.even) << c.what;
    }
    // A count left at 0 is what sends DrawFillLevels to the clip planes, so a refused list must
    // not change it.
    EvenBands none;
    EXPECT_FALSE(EvenBandsOf(nullptr, 0, none)) << "no levels";
    EXPECT_EQ(none.count, 0);
}

TEST(BandTexture, OneOpaqueTexelPerLevelBetweenTransparentOnes)
{
    // The counts sit on both sides of the powers of two: 6 levels need exactly 8 texels, while 7
    // need 9 and go up to 16.
    struct Width {
        int32_t count, width;
    } const widths[] = {{1, 4}, {2, 4}, {3, 8}, {6, 8}, {7, 16}, {14, 16}, {15, 32}, {254, 256}, {255, 512}};
    for (const Width& w : widths)
        EXPECT_EQ(BandTextureWidth(w.count), w.width) << w.count << " levels";

    // The first and third colours differ in all three channels, so a swapped byte order would
    // show: 0x332211 must come out as 0x11, 0x22, 0x33, red first. Three levels in eight texels
    // leave one transparent texel in front and four behind.
    const std::vector<FillLevel> levels = {{0, 1, 0x332211}, {1, 2, 0x0000FF}, {2, 3, 0xC0B0A0}};
    const std::vector<uint8_t> texels = BandTexels(levels.data(), 3, 8);
    EXPECT_EQ(texels, (std::vector<uint8_t>{0, 0, 0, 0, 0x11, 0x22, 0x33, 0xFF, 0xFF, 0, 0, 0xFF, 0xA0, 0xB0, 0xC0,
                                            0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BandTexture, EveryLevelBoundFallsOnATexelEdge)
{
    struct Case {
        float lo, hi;
        int32_t n;
    } const cases[] = {
        {0, 100, 10}, {-37.5f, 12.25f, 7}, {1000, 1010, 10}, {-1e-3f, 1e-3f, 3}, {1e6f, 1e6f + 1000, 10},
    };
    for (const Case& c : cases) {
        const std::vector<FillLevel> levels = Generated(c.lo, c.hi, c.n);
        EvenBands bands;
        ASSERT_TRUE(EvenBandsOf(levels.data(), c.n, bands));
        const int32_t width = BandTextureWidth(c.n);
        double plane[4];
        BandTexturePlane(bands, width, plane);
        EXPECT_EQ(plane[0], 0.0);
        EXPECT_EQ(plane[1], 0.0);
        // As the renderer takes them: in float, s·width picks the texel.
        const float a = static_cast<float>(plane[2]), b = static_cast<float>(plane[3]);
        // For 1000 to 1010 in ten bands the width is 16, a is 0.0625 and b is -62.4375. Bound 3 at
        // z = 1003 gives 0.25 * 16 = 4, which is i + 1. Large values with narrow bands are the
        // hard case, since a * z and b nearly cancel.
        auto texel = [&](float z) { return (a * z + b) * static_cast<float>(width); };
        const float step = (c.hi - c.lo) / static_cast<float>(c.n);
        for (int32_t i = 0; i <= c.n; ++i) {
            const float bound = i < c.n ? levels[static_cast<size_t>(i)].from : levels.back().to;
            EXPECT_NEAR(texel(bound), static_cast<float>(i + 1), 1e-3f) << c.lo << " to " << c.hi << ", bound " << i;
            // A hundredth of a band either side: the texels of the levels
            // around it, the transparent ones outside them.
            EXPECT_EQ(std::floor(texel(bound + step * 0.01f)), static_cast<float>(i + 1)) << "above bound " << i;
            // One hundredth of a band below bound i lies near i + 0.99, so the floor is i. For
            // bound 0 that is texel 0, and above the last bound it is texel n + 1, both
            // transparent.
            EXPECT_EQ(std::floor(texel(bound - step * 0.01f)), static_cast<float>(i)) << "below bound " << i;
        }
    }
}

} // namespace
