/*
 * Tests the builder that cuts a window of grid cells along rift lines into entries of triangles,
 * and the calls around it: the crossing test, the point lookup, the coherence squares and the
 * cut-cell triangulation. Build feeds double lines and a unit metric to the builder, and BuildCode
 * turns a refused build into its error code and checks that the geometry stayed empty. TotalBlocks
 * and ExpectSoundEntries then read the finished geometry through its per-cell entry ranges.
 * Expected values are worked out by hand or, in ExpectFullLineCounts, from plain half-plane tests.
 * Areas and positions are compared in exact rationals on a lattice of 15360 fine units per cell,
 * so no tolerances are needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/exact/tests/ExactOracle.h"
#include "engine/rift/RiftContext.h"
#include "engine/rift/tests/RiftTestSupport.h"

using namespace KVG;
using exactoracle::Cross;
using exactoracle::P;
using exactoracle::Q;

namespace {

using rifttest::LineSlice;
using rifttest::Lines;
using rifttest::Seg;
using rifttest::UnitMetric;

// The LineSlice is a local that goes away when Build returns, so the geometry is used afterwards
// without the input lines behind it.
template <int K>
void Build(RiftGeometry<K>& g, Lines lines, CellPair lo, CellPair hi)
{
    LineSlice slice(lines);
    BuildRiftContext<K, double>(g, UnitMetric(), slice.Slice(), lo, hi);
}

// GuardedCall turns what the builder throws into an HRESULT. The geometry is local and is released
// on return, so the checks for a failed build must happen in here, before the caller sees the
// code.
template <int K>
HRESULT BuildCode(Lines lines, CellPair lo, CellPair hi)
{
    RiftGeometry<K> g;
    const HRESULT hr = KVS::GuardedCall([&] { Build<K>(g, lines, lo, hi); });
    if (hr != S_OK) {
        // Nothing is left behind on failure.
        EXPECT_EQ(g.entries, nullptr);
        EXPECT_EQ(g.ranges, nullptr);
        EXPECT_EQ(g.segments.segments.items, nullptr);
    }
    return hr;
}

// Block ids seen per coefficient over all entries; a coefficient no entry
// names has block 0 only.
template <int K>
int TotalBlocks(const RiftGeometry<K>& g)
{
    // Keyed by coefficient in window-local indices: slot [a][b] of cell (r, c) belongs to
    // coefficient (r + a, c + b). Neighbouring cells therefore add to the same set, and ids must
    // agree across cells for the count to come out right.
    std::map<std::pair<int, int>, std::set<int>> seen;
    const int NR = g.hi.row - g.lo.row, NC = g.hi.col - g.lo.col;
    for (int r = 0; r < NR; ++r) {
        for (int c = 0; c < NC; ++c) {
            const EntryRange range = g.ranges->At(r, c);
            for (int e = range.first; e < range.end; ++e) {
                for (int a = 0; a < K; ++a) {
                    for (int b = 0; b < K; ++b)
                        seen[{r + a, c + b}].insert(g.entries->entries.items[e].blocks[a][b]);
                }
            }
        }
    }
    // Starts with one block for each coefficient touching the window, (NR + K - 1) by (NC + K -
    // 1), which is 6 x 6 = 36 for a quadratic 4 x 4 window. The loop then adds what each seen
    // coefficient has beyond its first block.
    int total = (NR + K - 1) * (NC + K - 1);
    for (const auto& [key, ids] : seen) {
        // A set of n distinct ids counted from 0 has n - 1 as its greatest, so a gap in the
        // numbering shows up here.
        EXPECT_EQ(*ids.rbegin(), int(ids.size()) - 1) << "block ids of a coefficient are 0 .. n-1";
        total += int(ids.size()) - 1;
    }
    return total;
}

// The invariants of every build: entries cell by cell in row-major order,
// each cell's entries holding clockwise triangles of exactly the cell's area,
// two entries of one cell differing in a block.
template <int K>
void ExpectSoundEntries(const RiftGeometry<K>& g, const std::string& name)
{
    const int NR = g.hi.row - g.lo.row, NC = g.hi.col - g.lo.col;
    // Where the next non-empty range has to begin. Ranges that follow on without gap or overlap,
    // and end at the entry count, prove that no entry is orphaned or shared by two cells.
    int next = 0;
    for (int r = 0; r < NR; ++r) {
        for (int c = 0; c < NC; ++c) {
            const EntryRange range = g.ranges->At(r, c);
            // A build without rifts has empty ranges throughout; next then stays 0 and must match
            // an entry count of 0 at the end.
            if (range.first == range.end)
                continue;
            EXPECT_EQ(range.first, next) << name;
            next = range.end;
            Q area;
            for (int e = range.first; e < range.end; ++e) {
                const RiftCellEntryT<K>& entry = g.entries->entries.items[e];
                for (const RationalTriangle2& t : entry.triangles) {
                    // Cross is twice the signed area and negative for clockwise vertices, so
                    // subtracting half of it adds a positive area. Degenerate triangles, with a
                    // cross of 0, fail the check as well.
                    const Q x = Cross(P(t.V[0]), P(t.V[1]), P(t.V[2]));
                    EXPECT_LT(x.Sign(), 0) << name;
                    area = area - x / Q(2);
                }
                // Entries of one cell that agreed in the whole K x K block table would use the
                // same coefficients on both sides of the cut, so each entry is compared with those
                // before it.
                for (int f = range.first; f < e; ++f)
                    EXPECT_NE(0, std::memcmp(entry.blocks, g.entries->entries.items[f].blocks, sizeof(entry.blocks)))
                        << name;
            }
            EXPECT_EQ(area, Q(15360LL * 15360)) << name << " cell " << r << "," << c;
        }
    }
    EXPECT_EQ(next, g.entries->entries.count) << name;
}

// A straight line a·u + b·v = d across the whole window splits a closed
// rectangle exactly when corners lie strictly on both sides of it.
struct FullLine {
    // The line is given in cell units, with u along columns and v along rows. The counts below
    // hold for a line that runs past the window on both sides, since an end inside could leave a
    // support connected.
    double a, b, d;
    bool Splits(double u0, double v0, double u1, double v1) const
    {
        bool neg = false, pos = false;
        for (double u : {u0, u1}) {
            for (double v : {v0, v1}) {
                // A corner exactly on the line sets neither flag. For v = 1, the cell from v = 1
                // to 2 gives s = 0 and 1 and is not split, while the two-cell rectangle from 0 to
                // 2 gives -1 and 1 and is.
                const double s = a * u + b * v - d;
                neg |= s < 0;
                pos |= s > 0;
            }
        }
        return neg && pos;
    }
};

// Derives the expected counts without the builder: one straight line parts a convex rectangle into
// at most two pieces, so a coefficient has two blocks if its support is split and a cell has two
// entries if the cell itself is.
template <int K>
void ExpectFullLineCounts(const FullLine& line, const Lines& lines, CellPair lo, CellPair hi, const std::string& name)
{
    RiftGeometry<K> g;
    Build<K>(g, lines, lo, hi);
    const int NR = hi.row - lo.row, NC = hi.col - lo.col;
    int blocks = 0, entries = 0;
    for (int i = 0; i < NR + K - 1; ++i) {
        for (int j = 0; j < NC + K - 1; ++j) {
            // Coefficient i is supported on rows i - K + 1 to i, cut down to the window. With K =
            // 3 and 5 rows, i = 0 leaves row 0 alone, i = 3 covers rows 1 to 3, and i = 6 leaves
            // row 4.
            const int r0 = std::max(0, i - K + 1), r1 = std::min(i, NR - 1);
            const int c0 = std::max(0, j - K + 1), c1 = std::min(j, NC - 1);
            blocks += line.Splits(lo.col + c0, lo.row + r0, lo.col + c1 + 1, lo.row + r1 + 1) ? 2 : 1;
        }
    }
    for (int r = 0; r < NR; ++r) {
        for (int c = 0; c < NC; ++c)
            entries += line.Splits(lo.col + c, lo.row + r, lo.col + c + 1, lo.row + r + 1) ? 2 : 1;
    }
    EXPECT_EQ(TotalBlocks(g), blocks) << name;
    EXPECT_EQ(g.entries->entries.count, entries) << name;
    ExpectSoundEntries(g, name);
}

// A half-open window of 4 x 4 cells, rows along v and columns along u, so points of it run from 0
// to 4 in both directions.
const CellPair kLo{0, 0}, kHi{4, 4};

} // namespace

// Block and entry counts of a quadratic 4 x 4 window, and the same window
// moved to negative cells (cells found by floor, not truncation).
TEST(BuildRiftContext, BlockAndEntryCounts)
{
    struct Case {
        const char* name;
        Lines lines;
        int segments;
        int entries;
        int blocks;
    };
    // With no segment in the window no entries are made at all, not 16. The rift at v = 1.5 cuts
    // the four cells of row 1, giving 16 + 4 entries, and splits the supports of coefficient rows
    // 1 to 3, giving 36 + 3 * 6 blocks. Ending at u = 1.5 it cuts cell (1, 0) alone, and just the
    // three supports clipped to column 0 fall apart, hence 17 and 39. On the edge v = 2 no cell is
    // cut, but the two coefficient rows reaching over it are split: 36 + 12.
    const Case cases[] = {
        {"no rift", {}, 0, 0, 36},
        {"outside the window", {{{-3, -1, 9, -1}}}, 0, 0, 36},
        {"straight through cells", {{{-1, 1.5, 5, 1.5}}}, 1, 20, 54},
        {"ends inside a cell", {{{-1, 1.5, 1.5, 1.5}}}, 1, 17, 39},
        {"through cell corners", {{{0.5, 0.5, 1.5, 1.5}}}, 1, 16, 36},
        {"diagonal through corners", {{{-1, -1, 5, 5}}}, 1, 20, 60},
        {"on a cell edge", {{{-1, 2, 5, 2}}}, 1, 16, 48},
        {"two parts meeting", {{{-1, 1.5, 1.7, 1.5}, {1.7, 1.5, 5, 1.5}}}, 2, 20, 54},
        // P -> M and Q -> M: the rift's two parts point at each other.
        {"opposite parts meeting", {{{-1, 1.5, 1.7, 1.5}}, {{5, 1.5, 1.7, 1.5}}}, 2, 20, 54},
    };
    for (const Case& c : cases) {
        // Lines and window move by the same whole number of cells, so the counts must not change.
        for (int shift : {0, -3}) {
            Lines lines = c.lines;
            for (auto& l : lines) {
                for (Seg& s : l) {
                    s.ax += shift;
                    s.ay += shift;
                    s.bx += shift;
                    s.by += shift;
                }
            }
            const std::string name = std::string(c.name) + (shift ? " (negative cells)" : "");
            RiftGeometry<3> g;
            Build<3>(g, lines, CellPair{kLo.row + shift, kLo.col + shift}, CellPair{kHi.row + shift, kHi.col + shift});
            EXPECT_EQ(g.segments.segments.count, c.segments) << name;
            // A line whose segments were all dropped still keeps its record, so line numbers stay
            // those of the input.
            EXPECT_EQ(g.segments.lines.count, int(lines.size())) << name;
            EXPECT_EQ(g.entries->entries.count, c.entries) << name;
            EXPECT_EQ(TotalBlocks(g), c.blocks) << name;
            // The finished geometry is the sole holder of its entries and its ranges.
            EXPECT_EQ(g.entries->refCount, 1);
            EXPECT_EQ(g.ranges->refCount, 1);
            ExpectSoundEntries(g, name);
        }
    }
}

TEST(BuildRiftContext, CubicCountsOfLinesAcrossTheWindow)
{
    const CellPair lo{-2, 1}, hi{3, 6};
    // By hand for this one: 25 cells with the five of row 0 cut make 30 entries. Of the 8 x 8
    // coefficients, four rows of eight reach over row 0, so there are 64 + 32 = 96 blocks.
    ExpectFullLineCounts<4>(FullLine{0, 1, 0.5}, {{{0, 0.5, 7, 0.5}}}, lo, hi, "cubic straight");
    ExpectFullLineCounts<4>(FullLine{0, 1, 1}, {{{0, 1, 7, 1}}}, lo, hi, "cubic on an edge");
    // The line u - v = 3 runs through cell corners, where touching a cell at a corner must not
    // count as cutting it.
    ExpectFullLineCounts<4>(FullLine{1, -1, 3}, {{{0, -3, 7, 4}}}, lo, hi, "cubic diagonal");
    ExpectFullLineCounts<3>(FullLine{1, -1, 3}, {{{0, -3, 7, 4}}}, lo, hi, "quadratic diagonal");
    ExpectFullLineCounts<3>(FullLine{1, 2, 3.25}, {{{-5, 4.125, 9, -2.875}}}, lo, hi, "quadratic slope");
}

// Below v = rift (1.5 unless told): every vertex of every triangle of the
// entry.
template <class Entry>
bool Below(const Entry& e, double rift = 1.5)
{
    for (const RationalTriangle2& t : e.triangles) {
        for (const RationalPoint2& v : t.V) {
            // Vertices on the rift itself count as below, since both halves have some there. The
            // rift heights passed in are exact in fine units, such as 1.5 * 15360 = 23040, so the
            // cast loses nothing.
            if (Q((long long)(rift * 15360)) < P(v).y)
                return false;
        }
    }
    return true;
}

// The side that holds start -> end of a rift edge (the right of the rift's
// direction) lists the entry across, with the smallest line between them.
TEST(BuildRiftContext, AdjacencyAcrossRifts)
{
    struct Case {
        const char* name;
        Lines lines;
        // per cut cell (1, c): the line the lower entry lists, the line the
        // upper entry lists, -1 for none
        int lower[4];
        int upper[4];
    };
    const Case cases[] = {
        {"one rift rightwards", {{{-1, 1.5, 5, 1.5}}}, {0, 0, 0, 0}, {-1, -1, -1, -1}},
        {"one rift leftwards", {{{5, 1.5, -1, 1.5}}}, {-1, -1, -1, -1}, {0, 0, 0, 0}},
        {"two lines in one direction", {{{-1, 1.5, 1.7, 1.5}}, {{1.7, 1.5, 5, 1.5}}}, {0, 0, 1, 1}, {-1, -1, -1, -1}},
        {"two lines towards each other", {{{-1, 1.5, 1.7, 1.5}}, {{5, 1.5, 1.7, 1.5}}}, {0, 0, -1, -1}, {-1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        RiftGeometry<3> g;
        Build<3>(g, k.lines, kLo, kHi);
        for (int c = 0; c < 4; ++c) {
            const EntryRange range = g.ranges->At(1, c);
            ASSERT_EQ(range.end - range.first, 2) << k.name << " " << c;
            for (int e = range.first; e < range.end; ++e) {
                const RiftCellEntry& entry = g.entries->entries.items[e];
                // Gives the partner in a range of two: with first 4 and end 6, entry 4 yields 5
                // and entry 5 yields 4.
                const int other = range.first + range.end - 1 - e;
                const int expected = Below(entry) ? k.lower[c] : k.upper[c];
                ASSERT_EQ(entry.adjacency.count, expected < 0 ? 0 : 1) << k.name << " " << c;
                if (expected >= 0) {
                    EXPECT_EQ(entry.adjacency.items[0].entry, other) << k.name;
                    EXPECT_EQ(entry.adjacency.items[0].line, expected) << k.name << " " << c;
                }
                // Each half of the cut cell has half its area.
                Q area;
                for (const RationalTriangle2& t : entry.triangles)
                    area = area - Cross(P(t.V[0]), P(t.V[1]), P(t.V[2])) / Q(2);
                EXPECT_EQ(area, Q(15360LL * 7680)) << k.name;
                // An entry's first triangle is found in that entry and not in the one across the
                // rift, although both lie in the same cell.
                EXPECT_TRUE(AnyCellItemContainsPoint(entry.triangles.items[0], *g.entries, e));
                EXPECT_FALSE(AnyCellItemContainsPoint(entry.triangles.items[0], *g.entries, other));
            }
        }
        // Uncut cells list nobody.
        EXPECT_EQ(g.entries->entries.items[g.ranges->At(2, 2).first].adjacency.count, 0) << k.name;
        // An entry index outside the array is refused with an exception, not answered with false.
        EXPECT_THROW(AnyCellItemContainsPoint(g.entries->entries.items[0].triangles.items[0], *g.entries, -1),
                     KVS::ERange);
    }
}

TEST(BuildRiftContext, RiftOnACellEdgeLinksTheCellsAcrossIt)
{
    // Rightwards along v = 2: the cells below hold start -> end.
    RiftGeometry<3> g;
    Build<3>(g, {{{-1, 2, 5, 2}}}, kLo, kHi);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const RiftCellEntry& entry = g.entries->entries.items[g.ranges->At(r, c).first];
            // No cell is cut here, so each range holds a single entry. The link goes one way: row
            // 1 lists the entry above it, and row 2 lists nothing back.
            ASSERT_EQ(entry.adjacency.count, r == 1 ? 1 : 0) << r << "," << c;
            if (r == 1) {
                EXPECT_EQ(entry.adjacency.items[0].entry, g.ranges->At(2, c).first);
                EXPECT_EQ(entry.adjacency.items[0].line, 0);
            }
        }
    }
}

TEST(BuildRiftContext, SegmentsAreClippedRoundedAndDropped)
{
    RiftGeometry<3> g;
    Build<3>(g,
             {{{-1, 1, 1, 1}, {1, 1, 1.00001, 1}, {2, 3, 2.5, 3.25}},  // clipped, one fine point, kept
              {{-2, 0, 0, -2}},                                          // touches the window at a corner
              {{3.5, 3.5, 9, 9}}},
             kLo, kHi);
    // The first segment is clipped from u = -1 to 0. The tiny one after it ends at 1.00001 *
    // 15360, about 15360.15, which rounds to its own start and is dropped. The last is clipped at
    // (4, 4), which is 61440 in fine units.
    const RiftSegment expected[] = {{0, 15360, 15360, 15360}, {30720, 46080, 38400, 49920}, {53760, 53760, 61440, 61440}};
    ASSERT_EQ(g.segments.segments.count, 3);
    for (int i = 0; i < 3; ++i) {
        const RiftSegment& s = g.segments.segments.items[i];
        EXPECT_EQ(s.ua, expected[i].ua) << i;
        EXPECT_EQ(s.va, expected[i].va) << i;
        EXPECT_EQ(s.ub, expected[i].ub) << i;
        EXPECT_EQ(s.vb, expected[i].vb) << i;
    }
    const RiftLineRange ranges[] = {{0, 2}, {2, 2}, {2, 3}};
    ASSERT_EQ(g.segments.lines.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.segments.lines.items[i].first, ranges[i].first) << i;
        EXPECT_EQ(g.segments.lines.items[i].end, ranges[i].end) << i;
    }
}

TEST(BuildRiftContext, RiftsThatMeetOtherThanAtCommonEndsFail)
{
    struct Case {
        const char* name;
        Lines lines;
    };
    // Sharing ends does not excuse a longer overlap: the same segment given backwards is refused
    // although both its ends are common. The doubling-back case shows that segments within one
    // line are tested against each other too.
    const Case cases[] = {
        {"crossing", {{{0.5, 0.5, 3.5, 3.5}}, {{0.5, 3.5, 3.5, 0.5}}}},
        {"T-junction", {{{0.5, 2, 3.5, 2}}, {{2, 2, 2, 3.5}}}},
        {"overlapping", {{{0.5, 2, 3, 2}}, {{2, 2, 3.5, 2}}}},
        {"the same segment twice", {{{0.5, 2, 3, 2}}, {{3, 2, 0.5, 2}}}},
        {"a line doubling back", {{{0.5, 2, 3, 2}, {3, 2, 1, 2}}}},
    };
    for (const Case& c : cases) {
        // HRESULT is signed, so it is cast before comparing with a literal that has the top bit
        // set. The same code comes back when a support has too many regions, so it does not tell
        // the two causes apart.
        EXPECT_EQ(uint32_t(BuildCode<3>(c.lines, kLo, kHi)), 0x85210002u) << c.name;
        EXPECT_EQ(uint32_t(BuildCode<4>(c.lines, kLo, kHi)), 0x85210002u) << c.name;
    }
    // Meeting at a common end point is allowed.
    EXPECT_EQ(BuildCode<3>({{{0.5, 2, 2, 2}}, {{2, 2, 2, 3.5}}}, kLo, kHi), S_OK);
}

// The crossing test told before any geometry: true exactly where the
// builder refuses the lines for meeting other than at common ends, on the
// segments as the builder clips them to the window.
TEST(RiftLinesCross, TellsBeforehandWhatTheBuilderRefuses)
{
    struct Case {
        const char* name;
        Lines lines;
        bool cross;
    };
    // The two diagonals beyond the window meet at (-2, -2). Clipping to the window removes both,
    // so neither this test nor the builder objects.
    const Case cases[] = {
        {"crossing", {{{0.5, 0.5, 3.5, 3.5}}, {{0.5, 3.5, 3.5, 0.5}}}, true},
        {"T-junction", {{{0.5, 2, 3.5, 2}}, {{2, 2, 2, 3.5}}}, true},
        {"the same segment twice", {{{0.5, 2, 3, 2}}, {{3, 2, 0.5, 2}}}, true},
        {"a line doubling back", {{{0.5, 2, 3, 2}, {3, 2, 1, 2}}}, true},
        {"meeting at a common end", {{{0.5, 2, 2, 2}}, {{2, 2, 2, 3.5}}}, false},
        {"crossing beyond the window", {{{-3, -3, -1, -1}}, {{-3, -1, -1, -3}}, {{0.5, 2, 3, 2}}}, false},
        {"apart", {{{0.5, 1, 3.5, 1}}, {{0.5, 3, 3.5, 3.25}}}, false},
        {"no lines", {}, false},
    };
    for (const Case& c : cases) {
        LineSlice slice(c.lines);
        EXPECT_EQ(RiftLinesCross<double>(UnitMetric(), slice.Slice(), kLo, kHi), c.cross) << c.name;
        // Ties the forecast to the builder itself, which works because these lines and this window
        // give it no other reason to fail.
        EXPECT_EQ(BuildCode<3>(c.lines, kLo, kHi) == S_OK, !c.cross) << c.name;
    }
    // The float lines of a workspace's record, and the builder's own checks.
    RiftSegmentInputF a[] = {{0.5f, 0.5f, 3.5f, 3.5f}}, b[] = {{0.5f, 3.5f, 3.5f, 0.5f}};
    // Slices are half-open ranges of lines: {0, 2} takes both diagonals, while {0, 1} and {1, 2}
    // take one each and leave nothing to cross.
    KVS::Array<RiftSegmentInputF> floats[] = {{a, 1}, {b, 1}};
    EXPECT_TRUE(RiftLinesCross<float>(UnitMetric(), RiftLinesSlice<float>{0, 2, floats}, kLo, kHi));
    EXPECT_FALSE(RiftLinesCross<float>(UnitMetric(), RiftLinesSlice<float>{0, 1, floats}, kLo, kHi));
    EXPECT_FALSE(RiftLinesCross<float>(UnitMetric(), RiftLinesSlice<float>{1, 2, floats}, kLo, kHi));
    EXPECT_THROW(RiftLinesCross<float>(GridMetric2DRef(), RiftLinesSlice<float>{}, kLo, kHi), KVS::EInvalidPtr);
    EXPECT_THROW(RiftLinesCross<float>(UnitMetric(), RiftLinesSlice<float>{0, 3, nullptr}, kLo, kHi), KVS::EInvalidPtr);
    EXPECT_THROW(RiftLinesCross<float>(UnitMetric(), RiftLinesSlice<float>{}, kHi, kLo), GTSR::Exeptions::EInvalidParam);
}

TEST(BuildRiftContext, WindowAndCoordinatesAreCheckedFirst)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Lines lines;
        CellPair lo, hi;
        uint32_t code;
    };
    // The window must hold at least one cell, and its borders and its extent must fit int32 in
    // fine units. 140000 * 15360 = 2150400000 is above 2147483647. From -70000 to 70000 each
    // border fits at 1075200000 in size, but the extent does not.
    const Case cases[] = {
        {"empty rows", {}, {2, 0}, {2, 4}, 0x852102D0u},
        {"reversed columns", {}, {0, 5}, {4, 4}, 0x852102D0u},
        {"border beyond int32 fine", {}, {0, 0}, {4, 140000}, 0x85210008u},
        {"extent beyond int32 fine", {}, {-70000, 0}, {70000, 4}, 0x85210008u},
        {"negative border beyond int32 fine", {}, {-140000, 0}, {-139990, 4}, 0x85210008u},
        {"NaN coordinate", {{{0.5, nan, 3, 2}}}, kLo, kHi, 0x852102D0u},
        {"infinite coordinate", {{{0.5, 1, inf, 2}}}, kLo, kHi, 0x852102D0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t(BuildCode<3>(c.lines, c.lo, c.hi)), c.code) << c.name;

    // A coordinate that the world-to-grid map takes beyond the doubles.
    RiftGeometry<3> g;
    {
        // The coordinates are finite, so a check of the input alone lets them pass. It is the
        // mapping with 0.25 that takes 1e308 to four times its size, past the largest double of
        // about 1.8e308, so the mapped values need their own check.
        Lines lines{{{0.5, 1, 1e308, 1e308}}};
        LineSlice slice(lines);
        const GridMetric2DRef fine(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 0.25, 0.0));
        EXPECT_THROW(BuildRiftContextQuadD(g, fine, slice.Slice(), kLo, kHi), GTSR::Exeptions::EInvalidParam);
    }

    // A malformed slice or line is refused before anything is read from it.
    KVS::Array<Seg> bad[1] = {KVS::Array<Seg>{nullptr, -1}};
    // The negative count is reported ahead of the null pointer; with the count set to 2, the null
    // pointer is what remains to be reported.
    EXPECT_THROW(BuildRiftContextQuadD(g, UnitMetric(), RiftLinesSlice<double>{0, 1, bad}, kLo, kHi), KVS::ERange);
    bad[0].count = 2;
    EXPECT_THROW(BuildRiftContextQuadD(g, UnitMetric(), RiftLinesSlice<double>{0, 1, bad}, kLo, kHi), KVS::EInvalidPtr);
    // The line in bad is still malformed, yet the reversed slice is what gets reported, so the
    // slice bounds are checked before the lines are looked at.
    EXPECT_THROW(BuildRiftContextQuadD(g, UnitMetric(), RiftLinesSlice<double>{1, 0, bad}, kLo, kHi), KVS::ERange);
    EXPECT_THROW(BuildRiftContextQuadD(g, UnitMetric(), RiftLinesSlice<double>{0, 3, nullptr}, kLo, kHi),
                 KVS::EInvalidPtr);
    EXPECT_THROW(BuildRiftContextQuadD(g, GridMetric2DRef(), RiftLinesSlice<double>{}, kLo, kHi), KVS::EInvalidPtr);
}

TEST(BuildRiftContext, SixtyFourRegionsOfOneSupportAtMost)
{
    // n horizontal rifts across a 3 x 3 window cut the support of the
    // coefficient (2, 2), which covers the whole window, into n + 1 regions.
    const auto parallel = [](int n) {
        Lines lines;
        for (int k = 1; k <= n; ++k) {
            // Spaces the rifts evenly and keeps them off the window's borders, since k runs from 1
            // to n. For n = 63 they lie 3 / 64 of a cell apart, exactly 720 fine units.
            const double v = 3.0 * k / (n + 1);
            lines.push_back({{-1, v, 4, v}});
        }
        return lines;
    };
    RiftGeometry<3> g;
    Build<3>(g, parallel(63), CellPair{0, 0}, CellPair{3, 3});
    int most = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const EntryRange range = g.ranges->At(r, c);
            // Coefficient (2, 2) sits in slot [2 - r][2 - c] of cell (r, c). Block ids count from
            // 0, so the greatest id plus one is the number of regions.
            for (int e = range.first; e < range.end; ++e)
                most = std::max(most, g.entries->entries.items[e].blocks[2 - r][2 - c] + 1);
        }
    }
    EXPECT_EQ(most, 64);
    // One rift more makes 65 regions, and the build is refused as a whole.
    EXPECT_EQ(uint32_t(BuildCode<3>(parallel(64), CellPair{0, 0}, CellPair{3, 3})), 0x85210002u);
}

TEST(BuildRiftContext, FloatAndDoubleBuildersAgree)
{
    // The coordinates are multiples of 0.25 and thus exact in both float and double. The two
    // builders see the same numbers, which is why equal counts can be demanded.
    std::vector<RiftSegmentInputF> fl{{-1.0f, 1.25f, 2.5f, 2.75f}, {2.5f, 2.75f, 3.5f, 0.5f}};
    KVS::Array<RiftSegmentInputF> fline{fl.data(), 2};
    const GridMetric2DRef metric = UnitMetric();
    RiftGeometry<4> gf;
    BuildRiftContextCubicF(gf, metric, RiftLinesSlice<float>{0, 1, &fline}, kLo, kHi);
    RiftGeometry<4> gd;
    Build<4>(gd, {{{-1.0, 1.25, 2.5, 2.75}, {2.5, 2.75, 3.5, 0.5}}}, kLo, kHi);
    ASSERT_EQ(gf.entries->entries.count, gd.entries->entries.count);
    // More entries than the window's 16 cells means the rift really cut something, so the
    // comparison is not between two trivial results.
    EXPECT_GT(gf.entries->entries.count, 16);
    EXPECT_EQ(TotalBlocks(gf), TotalBlocks(gd));
    ExpectSoundEntries(gf, "cubic float");
    EXPECT_EQ(gf.metric.get()->refCount, 2);  // the caller's and the geometry's
}

TEST(RiftCoherenceSquares, OneWeightPerLineAtLeast)
{
    // Three weights for two lines: the spare one is ignored and the result has one square per
    // line.
    const float w[3] = {0.5f, 3.0f, -2.0f};
    KVS::Array<double> s = RiftCoherenceSquares(w, 3, 2);
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.items[0], 0.25);
    EXPECT_EQ(s.items[1], 9.0);
    // The returned array belongs to the caller, who has to free it.
    KVS::DynArrayFree(s);
    // Too few weights and a null pointer give EParam, the latter even with a sufficient count. A
    // weight that is not a number gives a different exception type.
    EXPECT_THROW(RiftCoherenceSquares(w, 1, 2), KVS::EParam);
    EXPECT_THROW(RiftCoherenceSquares<float>(nullptr, 4, 2), KVS::EParam);
    const double bad[2] = {1.0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_THROW(RiftCoherenceSquares(bad, 2, 2), GTSR::Exeptions::EInvalidParam);
}

// Whichever allocation fails, the build throws EOutOfMemory and frees all it
// made; the geometry is left empty.
TEST(BuildRiftContext, AllocationFailureLeavesNothingBehind)
{
    Lines lines{{{-1, 1.5, 1.7, 1.5}}, {{5, 1.5, 1.7, 1.5}, {1.7, 1.5, 1.7, 3.5}}};
    LineSlice slice(lines);
    const GridMetric2DRef metric = UnitMetric();
    // Taken after the lines, slice and metric exist, so the difference later on is what the build
    // itself left behind.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    bool built = false;
    // Each round lets the failure come one allocation later, until the build gets through without
    // reaching it. That visits the failure points in turn without knowing how many there are.
    for (int n = 0; !built; ++n) {
        // Keeps the loop finite should the build never succeed.
        ASSERT_LT(n, 100000);
        RiftGeometry<3> g;
        KVS::TestHooks::FailAllocationAfter(n);
        try {
            BuildRiftContextQuadD(g, metric, slice.Slice(), kLo, kHi);
            built = true;
        } catch (const KVS::EOutOfMemory&) {
            EXPECT_EQ(g.entries, nullptr);
            // Checked while g is still in scope, so the builder's own cleanup is measured and not
            // the destructor of g.
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << "after failing allocation " << n;
        }
        // Switches the failure off again before anything outside the build allocates.
        KVS::TestHooks::FailAllocationAfter(-1);
        if (built) {
            EXPECT_GT(g.entries->entries.count, 16);
        }
    }
    // The geometry of the successful round went out of scope with the loop body, so its blocks and
    // its hold on the metric must be gone too.
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    EXPECT_EQ(metric.get()->refCount, 1);
}

TEST(LocateRiftEntry, PointsFindTheirPieceInWindowsOnEitherSideOfZero)
{
    for (int shift : {0, -3}) {
        RiftGeometry<4> g;
        Build<4>(g, {{{-1.0 + shift, 1.5 + shift, 5.0 + shift, 1.5 + shift}}},
                 CellPair{kLo.row + shift, kLo.col + shift}, CellPair{kHi.row + shift, kHi.col + shift});
        const EntryRange cut = g.ranges->At(1, 0);
        ASSERT_EQ(cut.end - cut.first, 2);
        // Finds out which of the two entries is the lower one, as their order within the cell is
        // not taken for granted.
        const int below = Below(g.entries->entries.items[cut.first], 1.5 + shift) ? cut.first : cut.first + 1;
        const int above = cut.first + cut.end - 1 - below;
        struct Case {
            double u, v;
            int entry;
        };
        // A point on the rift lies in both pieces and gets the first. The window's far corner (4,
        // 4) belongs to the last cell, (3, 3), so the upper borders count as inside, unlike the
        // half-open cell range.
        const Case cases[] = {
            {0.5, 1.25, below},  {0.5, 1.75, above}, {0.5, 1.5, cut.first},  // on the rift: the first
            {0.0, 1.0, below},   {0.999, 1.99, above},
            {2.5, 3.5, g.ranges->At(3, 2).first}, {4.0, 4.0, g.ranges->At(3, 3).first},
        };
        for (const Case& c : cases)
            EXPECT_EQ(LocateRiftEntry(g, c.u + shift, c.v + shift), c.entry) << c.u << "," << c.v << " shift " << shift;
        EXPECT_THROW(LocateRiftEntry(g, -0.01 + shift, 1.0 + shift), KVS::ERange);
        EXPECT_THROW(LocateRiftEntry(g, 1.0 + shift, 4.01 + shift), KVS::ERange);
        EXPECT_THROW(LocateRiftEntry(g, std::nan(""), 1.0), GTSR::Exeptions::EInvalidParam);
    }
    RiftGeometry<3> plain;
    Build<3>(plain, {}, kLo, kHi);
    // Without rifts there are no entries to find, and a point inside the window gives -1 instead
    // of an exception.
    EXPECT_EQ(LocateRiftEntry(plain, 2.5, 2.5), -1);
}

TEST(BuildCutCellTriangles, ASegmentReachesTheClosedCellsItMeetsAndNoFurther)
{
    // Two vertical cuts with an end on a row line: the cell beyond the line
    // holds that end as a single point (a vertex on its side, three
    // triangles). A cut along a row line lies in the cells on both sides.
    // The cell one further out holds nothing (two triangles), also where its
    // side is parallel to the cut.
    constexpr int32_t F = kFinePerCell;
    const IntSegment2 segments[3] = {{3 * F / 2, F / 2, 3 * F / 2, 3 * F},
                                     {5 * F / 2, 5 * F / 2, 5 * F / 2, 2 * F},
                                     {F / 4, 4 * F, 3 * F / 4, 4 * F}};
    // Half-open segment ranges, so each of the three cuts is a group of its own.
    const KVS::IntPair groups[3] = {{0, 1}, {1, 2}, {2, 3}};
    CutCellTriangles cut;
    BuildCutCellTriangles(cut, CellPair{0, 0}, CellPair{6, 4}, 2, segments, 3, groups, 3);
    ASSERT_EQ(cut.ranges.count, 24);
    struct Case {
        int32_t row, col;
        int32_t triangles;
        std::vector<IntPoint2> vertices;  // besides the corners
    };
    // A cell with nothing on it takes two triangles. A vertex on a side turns the square into a
    // polygon with one more corner and adds one triangle, so one point gives three and both ends
    // of the cut along v = 4 give four.
    const Case cases[] = {
        {3, 1, 3, {IntPoint2{3 * F / 2, 3 * F}}},  // beyond the upper end
        {4, 1, 2, {}},
        {1, 2, 3, {IntPoint2{5 * F / 2, 2 * F}}},  // beyond the lower end
        {0, 2, 2, {}},
        {3, 0, 4, {IntPoint2{F / 4, 4 * F}, IntPoint2{3 * F / 4, 4 * F}}},  // along its top side
        {4, 0, 4, {IntPoint2{F / 4, 4 * F}, IntPoint2{3 * F / 4, 4 * F}}},  // along its bottom side
        {5, 0, 2, {}},
        {2, 0, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        // Ranges are stored row by row with four columns each: cell (3, 1) is item 13.
        const KVS::IntPair range = cut.ranges.items[c.row * 4 + c.col];
        EXPECT_EQ(range.second - range.first, c.triangles);
        // A set, because neighbouring triangles repeat the vertices they share.
        std::set<std::pair<Q, Q>> inner;
        for (int32_t t = range.first; t < range.second; ++t)
            for (const RationalPoint2& v : cut.triangles.items[t].tri.V) {
                const auto q = P(v);
                // Leaves out the four corners of the cell, which an uncut cell has as well, so
                // what remains are the points the cuts brought in.
                const bool corner = (q.x == c.col * F || q.x == (c.col + 1) * F) &&
                                    (q.y == c.row * F || q.y == (c.row + 1) * F);
                if (!corner)
                    inner.insert({q.x, q.y});
            }
        std::set<std::pair<Q, Q>> expected;
        for (const IntPoint2& v : c.vertices)
            expected.insert({Q(v.x), Q(v.y)});
        EXPECT_EQ(inner, expected);
    }
}
