#include "engine/solver/SlicedBlock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint64_t kPageDoubles = 4096 / sizeof(double);

// Which pages of the block are resident.
std::vector<bool> Resident(const SlicedBlock& b)
{
    const size_t pages = size_t((b.Size() + kPageDoubles - 1) / kPageDoubles);
    std::vector<unsigned char> in(pages);
    EXPECT_EQ(mincore(b.Data(), pages * 4096, in.data()), 0);
    std::vector<bool> out(pages);
    for (size_t p = 0; p < pages; ++p)
        out[p] = (in[p] & 1) != 0;
    return out;
}

// Slices over four pages, two of them sharing page 1 and page 2 with their
// neighbours: a page goes back only once every slice on it is let go, in
// whatever order they go.
TEST(SlicedBlock, APageGoesBackWhenTheLastSliceOnItIsLetGo)
{
    const uint64_t P = kPageDoubles;
    struct Slice {
        uint64_t first, count;
    };
    const Slice slices[] = {{0, P + 10}, {P + 10, P}, {2 * P + 10, 2 * P - 10}, {4 * P - 3, 0}};
    const struct Step {
        int slice;
        std::vector<bool> resident; // after it
    } steps[] = {
        {1, {true, true, true, true}},   // page 1 and page 2 still shared
        {3, {true, true, true, true}},   // an empty slice holds nothing
        {0, {false, false, true, true}}, // page 0 and, its other holder gone, page 1
        {2, {false, false, false, false}},
    };
    SlicedBlock b;
    b.Map(4 * P);
    ASSERT_TRUE(b.Mapped());
    for (const Slice& s : slices) {
        b.Hold(s.first, s.count);
        for (uint64_t k = 0; k < s.count; ++k)
            b.Data()[s.first + k] = double(s.first + k) + 0.25;
    }
    EXPECT_EQ(Resident(b), (std::vector<bool>{true, true, true, true}));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.slice);
        const Slice& s = slices[step.slice];
        b.Release(s.first, s.count);
        EXPECT_EQ(Resident(b), step.resident);
    }
    b.Unmap();
    EXPECT_FALSE(b.Mapped());
}

TEST(SlicedBlock, HeldValuesStayUntilTheirPageGoes)
{
    const uint64_t P = kPageDoubles;
    SlicedBlock b;
    b.Map(2 * P);
    b.Hold(0, P / 2);
    b.Hold(P / 2, P);
    for (uint64_t k = 0; k < 3 * P / 2; ++k)
        b.Data()[k] = 7.0 - double(k);
    b.Release(0, P / 2);
    EXPECT_EQ(b.Data()[P / 2], 7.0 - double(P / 2));
    EXPECT_EQ(b.Data()[P + 3], 7.0 - double(P + 3));
    b.Release(P / 2, P);
    EXPECT_EQ(b.Data()[P / 2], 0.0);
}

} // namespace
