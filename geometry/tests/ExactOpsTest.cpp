// The small exact operations of the piece kernels and the containers of the
// exact 3D code.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "geometry/ExactContainers3D.h"
#include "geometry/ExactOps.h"
#include "geometry/tests/SpaceOracle.h"

using namespace KVG;
using namespace spaceoracle;

TEST(ExactOps, ComparisonsAgreeWithGmpAndThrowOnlyWhenTheDifferenceLeavesTheWidth)
{
    EXPECT_TRUE(Fine192LessEqual(Fine192::FromInt32(5), Fine192::FromInt32(5)));
    EXPECT_TRUE(Fine192GreaterEqual(Fine192::FromInt32(5), Fine192::FromInt32(5)));
    EXPECT_TRUE(Fine192LessEqual(Fine192::FromInt32(-1), Fine192::FromInt32(0)));
    EXPECT_FALSE(Fine192GreaterEqual(Fine192::FromInt32(-1), Fine192::FromInt32(0)));
    EXPECT_FALSE(Fine288Equal(FineInt<9>::FromInt32(1), FineInt<9>::FromInt32(-1)));
    std::mt19937_64 g(19110);
    // 2^191 and 2^287 are the first values past the signed 192-bit and 288-bit ranges.
    const mpz_class top192 = mpz_class(1) << 191, top288 = mpz_class(1) << 287;
    for (int i = 0; i < 400; ++i) {
        // Near the top of the width, of either sign.
        const mpz_class a = (i % 2 ? mpz_class(top192) : mpz_class(top192 / 3)) - mpz_class(int(g() % 5)) - 1;
        // b is positive when i is a multiple of 3 and otherwise close to -2^191. In the second
        // case a - b exceeds 2^191 even for the smaller a near 2^191 / 3, so those rounds expect a
        // throw, and the multiples of 3 compare two positive values.
        const mpz_class b = mpz_class(i % 3 ? -1 : 1) * (top192 - mpz_class(int(g() % 7)) - 1);
        const mpz_class d = a - b;
        if (d >= top192 || d < -top192) {
            // The comparison works on the difference, so it throws although both operands fit and
            // their order is plain.
            EXPECT_THROW(Fine192LessEqual(F<6>(a), F<6>(b)), EFineOverflow);
        } else {
            EXPECT_EQ(Fine192LessEqual(F<6>(a), F<6>(b)), a <= b);
            EXPECT_EQ(Fine192GreaterEqual(F<6>(a), F<6>(b)), a >= b);
        }
        const mpz_class k = int(g() % 3);
        // c sits within two steps of either end of the range and e is between -2 and 2, so both
        // outcomes occur. With k = 0 and e = 1, the low end gives -2^287 - 1 and must throw; with
        // e = 0 it gives -2^287, which still fits.
        const mpz_class c = i % 2 ? mpz_class(-top288 + k) : mpz_class(top288 - 1 - k);
        const mpz_class e = mpz_class(int(g() % 5)) - 2;
        if (c - e >= top288 || c - e < -top288) {
            EXPECT_THROW(Fine288LessEqual(F<9>(c), F<9>(e)), EFineOverflow);
        } else {
            EXPECT_EQ(Fine288LessEqual(F<9>(c), F<9>(e)), c <= e);
            EXPECT_EQ(Fine288GreaterEqual(F<9>(c), F<9>(e)), c >= e);
            EXPECT_EQ(Fine288Equal(F<9>(c), F<9>(e)), c == e);
        }
    }
}

TEST(ExactOps, ProductsAtTheWidthsOfThePieceKernels)
{
    Int64Vec3 a = Int64Vec3::FromInt64(1, 0, 0), b = Int64Vec3::FromInt64(0, 1, 0);
    FineVec3<4> c;
    a.Cross(c, b);
    EXPECT_EQ(c, (FineVec3<4>::FromInt64(0, 0, 1)));
    // 2^62 × 2^62 = 2^124 needs the full 128-bit result, far beyond what an int64 intermediate
    // could hold.
    a = Int64Vec3::FromInt64(int64_t(1) << 62, 0, 0);
    b = Int64Vec3::FromInt64(0, int64_t(1) << 62, 0);
    a.Cross(c, b);
    EXPECT_EQ(Z(c.z), mpz_class(1) << 124);
    // The most negative int64 components: products of 2^126 stay exact.
    a = Int64Vec3::FromInt64(INT64_MIN, INT64_MIN, 0);
    b = Int64Vec3::FromInt64(INT64_MIN, INT64_MAX, 0);
    // z = -2^63 × (2^63 - 1) - 2^126 = -2^127 + 2^63, just inside the lowest 128-bit value.
    a.Cross(c, b);
    EXPECT_EQ(Z(c.z), mpz_class(Z(Fine64::FromInt64(INT64_MIN))) * Z(Fine64::FromInt64(INT64_MAX)) -
                          mpz_class(Z(Fine64::FromInt64(INT64_MIN))) * Z(Fine64::FromInt64(INT64_MIN)));
    Fine192 dot;
    // 1×4 + 2×5 + 3×6 = 32.
    FineVec3<4>::FromInt64(1, 2, 3).Dot(dot, Int64Vec3::FromInt64(4, 5, 6));
    EXPECT_EQ(Z(dot), 32);
    // 160 × 64 into 224 bits: the difference of two products near 2^222
    // is checked.
    const FineVec3<5> big{F<5>((mpz_class(1) << 159) - 1), F<5>(-(mpz_class(1) << 159)), F<5>(mpz_class(0))};
    FineVec3<7> w;
    big.Cross(w, Int64Vec3::FromInt64(INT64_MAX, INT64_MAX, INT64_MAX));
    EXPECT_EQ(Z(w.z), (((mpz_class(1) << 159) - 1) + (mpz_class(1) << 159)) * INT64_MAX);
}

TEST(ExactOps, CanonicalPointsAndThePlaneList)
{
    // A negative weight flips all four signs, giving (-2, -4, 6, 2), and the common factor 2 then
    // leaves (-1, -2, 3) with weight 1.
    const ExactPoint3 p = ExactPoint3Make(Fine224::FromInt32(2), Fine224::FromInt32(4), Fine224::FromInt32(-6),
                                          Fine192::FromInt32(-2));
    EXPECT_EQ(Q(p), (Q3{-1, -2, 3}));
    EXPECT_EQ(Z(p.W), 1);
    const mpz_class top = (mpz_class(1) << 223) - 1;
    // With weight 1 nothing can be divided out, so the extreme numerators must come through
    // unchanged.
    const ExactPoint3 big = ExactPoint3Make(F<7>(top), F<7>(-top), F<7>(mpz_class(0)), Fine192::FromInt32(1));
    EXPECT_EQ(Z(big.X), top);
    // The weight -1 calls for a sign flip, but 2^223, the negation of the lowest numerator, does
    // not fit in 224 bits.
    EXPECT_THROW(ExactPoint3Make(F<7>(-(mpz_class(1) << 223)), F<7>(mpz_class(1)), F<7>(mpz_class(1)),
                                 Fine192::FromInt32(-1)),
                 EFineOverflow);

    ScopedArray<PlaneList> list;
    const PiecePlane x = Plane(1, 0, 0, 4), y = Plane(0, 1, 0, 4);
    // AddUnique returns the index of the plane in the list, whether it was just added or already
    // there.
    EXPECT_EQ(list.a.AddUnique(x), 0);
    EXPECT_EQ(list.a.AddUnique(y), 1);
    EXPECT_EQ(list.a.AddUnique(x), 0);
    // The same half-space as x, but with other components: the list compares stored values, not
    // geometry, and keeps both.
    EXPECT_EQ(list.a.AddUnique(Plane(2, 0, 0, 8)), 2);
    // Equality never fails on values of opposite signs at the top of int64.
    EXPECT_EQ(list.a.AddUnique(Plane(INT64_MIN, 0, 0, 0)), 3);
    EXPECT_EQ(list.a.AddUnique(Plane(INT64_MAX, 0, 0, 0)), 4);
    // Six calls with one repeat leave five planes.
    EXPECT_EQ(list.a.count, 5);
}

TEST(ExactContainers3D, EdgeCasesOfTheContainers)
{
    {
        // A table without columns drops its rows too, so five rows by zero columns allocate no
        // cells.
        CellArrayTable<int> none(5, 0);
        EXPECT_EQ(none.rows, 0);
        EXPECT_EQ(none.cols, 0);
        EXPECT_EQ(none.cells, nullptr);
    }
    EXPECT_THROW(CellArrayTable<int>(-1, 3), KVS::ERange);
    // Taken before any container is made; the later checks compare against it, so a leaked block
    // shows up as a higher count.
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        // The inner scope destroys the table before the next count of blocks, including the array
        // that grew inside cell (2, 3).
        CellArrayTable<int> t(3, 4);
        int v = 7;
        KVS::Append(t.At(2, 3), &v);
        EXPECT_EQ(t.At(2, 3).count, 1);
        EXPECT_EQ(t.At(0, 0).count, 0);
    }
    // A failure while the rows are made frees what was made.
    KVS::TestHooks::FailAllocationAfter(2);
    EXPECT_THROW(CellArrayTable<int>(4, 4), KVS::EOutOfMemory);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);

    // A full array of capacity 10 grows to 10 + 5 + 2.
    DynArray48 points;
    // The array is filled by hand to exactly its capacity so that the next Emplace has to grow it.
    points.items = static_cast<CellDataPoint*>(KVS::MemAllocArray(10, sizeof(CellDataPoint)));
    points.count = points.capacity = 10;
    const double value = 2.5;
    const uint8_t flag = 1;
    // The return value is the index of the new entry, which equals the old count.
    EXPECT_EQ(points.Emplace(1, 2, 3, 0.25, 0.75, value, flag), 10);
    EXPECT_EQ(points.capacity, 17);
    EXPECT_EQ(points.items[10].piece, 3);
    EXPECT_EQ(points.items[10].value, 2.5);
    // The block count at the end must match the baseline, so the grown buffer is given back here.
    KVS::MemFree(points.items);

    KVS::GroupedList<PiecePlane, KVS::IntPair> list;
    PiecePlane items[5] = {};
    KVS::IntPair groups[1] = {{0, 5}};
    // With no groups the five items are not copied either: items without a group would belong to
    // no face or piece.
    AssignFromSlice(list, KVS::ArraySlice<PiecePlane>{0, 5, items}, 5, KVS::ArraySlice<KVS::IntPair>{0, 0, groups}, 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.itemCount, 0);
    EXPECT_EQ(list.groupCount, 0);
    // One group covering [0, 5) brings the items along with it.
    AssignFromSlice(list, KVS::ArraySlice<PiecePlane>{0, 5, items}, 5, KVS::ArraySlice<KVS::IntPair>{0, 1, groups}, 1);
    EXPECT_EQ(list.itemCount, 5);
    EXPECT_EQ(list.groups[0].second, 5);
    // The list is still in scope at the block count below, so it has to be emptied first.
    list.Clear();
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}

namespace {

// Opaque records of the engine's sources, with distinct values per index.
struct MeshRecord {
    int32_t id;
    double weight;
};

struct MeshCell {
    int32_t row;
    int32_t col;
    int64_t key;
};

// A type of the test's own, unrelated to the library's errors, which shows that the source's
// exception reaches the caller unchanged.
struct Refusal {};

// Writes recognisable records, or throws on request. The call is counted before the throw, so a
// refused fill still shows as one call.
struct MeshRecordWriter {
    int calls = 0;
    bool refuse = false;
    void Fill(MeshRecord* buffer, int32_t n)
    {
        ++calls;
        if (refuse)
            throw Refusal{};
        for (int32_t i = 0; i < n; ++i)
            buffer[i] = MeshRecord{100 + i, 0.5 * i};
    }
};

// Fills vertices and a table given as row pointers. Its result is a free value that the container
// has to hand back to its caller, and key = 10r + c tells the cells apart while there are fewer
// than ten columns.
struct CellMeshWriter {
    int calls = 0;
    bool refuse = false;
    int32_t result = 0;
    int32_t Fill(IntPoint3* vertices, int32_t vertexCount, MeshCell** cells, int32_t rowCount, int32_t colCount)
    {
        ++calls;
        if (refuse)
            throw Refusal{};
        for (int32_t i = 0; i < vertexCount; ++i)
            vertices[i] = IntPoint3{i, 2 * i, -i};
        for (int32_t r = 0; r < rowCount; ++r)
            for (int32_t c = 0; c < colCount; ++c)
                cells[r][c] = MeshCell{r, c, 10 * r + c};
        return result;
    }
};

} // namespace

TEST(ExactContainers3D, SourceFilledArraysFreeTheNewBufferOnEveryFailure)
{
    const int64_t before = KVS::TestHooks::LiveBlocks();
    {
        // n, refusing source, allocations allowed (-1 all): what comes out.
        struct Case {
            int32_t n;
            bool refuse;
            int allocations;
            int32_t count;
            int calls;
            bool throwsRange, throwsRefusal, throwsMemory;
        } cases[] = {
            {3, false, -1, 3, 1, false, false, false},  {0, false, -1, 0, 0, false, false, false},
            {-1, false, -1, 0, 0, true, false, false},  {4, true, -1, 0, 1, false, true, false},
            {4, false, 0, 0, 0, false, false, true},
        };
        // Each case starts from an array that already holds two records, so a count of 0
        // afterwards shows that the old content is gone on failure as well. A negative or zero n
        // and a refused allocation must not reach the source, hence 0 calls; only the refusing
        // source is called once.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.n);
            Array52<MeshRecord> a;
            MeshRecordWriter old;
            ASSERT_EQ(a.Assign(old, 2), 2);
            MeshRecordWriter w;
            w.refuse = c.refuse;
            // Set after the first Assign so that the limit applies to the second one alone.
            KVS::TestHooks::FailAllocationAfter(c.allocations);
            if (c.throwsRange)
                EXPECT_THROW(a.Assign(w, c.n), KVS::ERange);
            else if (c.throwsRefusal)
                EXPECT_THROW(a.Assign(w, c.n), Refusal);
            else if (c.throwsMemory)
                EXPECT_THROW(a.Assign(w, c.n), KVS::EOutOfMemory);
            else
                EXPECT_EQ(a.Assign(w, c.n), c.n);
            // Lifted before the checks so that later allocations are not refused.
            KVS::TestHooks::FailAllocationAfter(-1);
            EXPECT_EQ(w.calls, c.calls);
            EXPECT_EQ(a.count, c.count);
            EXPECT_EQ(a.items == nullptr, c.count == 0);
            if (c.count > 0) {
                EXPECT_EQ(a.items[c.count - 1].id, 100 + c.count - 1);
                // The successful case has three records, so index 1 exists and weighs 0.5 × 1.
                EXPECT_EQ(a.items[1].weight, 0.5);
            }
            a.Clear();
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        }
    }
    {
        MeshRecord r0[2] = {{1, 1.5}, {2, 2.5}};
        MeshRecord r2[3] = {{7, 7.5}, {8, 8.5}, {9, 9.5}};
        // The middle source is empty and must come out as a null buffer, not as an allocation of
        // size zero.
        const KVS::Array<MeshRecord> sources[3] = {{r0, 2}, {nullptr, 0}, {r2, 3}};
        const BufferArray<MeshRecord>::Slice slice{1, 3, sources};
        BufferArray<MeshRecord> b;
        // Copies start at the slice's begin and own buffers of their own.
        ASSERT_EQ(b.Assign(BufferArray<MeshRecord>::Slice{0, 3, sources}, 3), 3);
        // Replaces three copies by two, taken from indices 1 and 2, so the first copies have to be
        // released.
        ASSERT_EQ(b.Assign(slice, 2), 2);
        EXPECT_EQ(b.capacity, 2);
        EXPECT_EQ(b.items[0].count, 0);
        EXPECT_EQ(b.items[0].items, nullptr);
        ASSERT_EQ(b.items[1].count, 3);
        // A different address with equal content proves a copy rather than a shared pointer.
        EXPECT_NE(b.items[1].items, r2);
        EXPECT_EQ(b.items[1].items[2].id, 9);
        EXPECT_EQ(b.items[1].items[0].weight, 7.5);
        // One block for the outer array and one for the copy of r2; the empty source adds none.
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before + 2);
        // The negative count is refused, yet the previous content is released all the same.
        EXPECT_THROW(b.Assign(slice, -1), KVS::ERange);
        EXPECT_EQ(b.items, nullptr);
        EXPECT_EQ(b.capacity, 0);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        EXPECT_EQ(b.Assign(slice, 0), 0);
        EXPECT_EQ(b.items, nullptr);
        // Outer buffer, first copy, then every later allocation refused in turn.
        for (int allowed = 0; allowed < 3; ++allowed) {
            SCOPED_TRACE(allowed);
            KVS::TestHooks::FailAllocationAfter(allowed);
            EXPECT_THROW(b.Assign(BufferArray<MeshRecord>::Slice{0, 3, sources}, 3), KVS::EOutOfMemory);
            KVS::TestHooks::FailAllocationAfter(-1);
            EXPECT_EQ(b.count, 0);
            EXPECT_EQ(b.items, nullptr);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        }
    }
    {
        CellMeshTable<MeshCell> t;
        CellMeshWriter w;
        w.result = 42;
        // 42 is the writer's result, passed through Assign unchanged.
        ASSERT_EQ(t.Assign(w, 4, 2, 3), 42);
        EXPECT_EQ(t.vertexCount, 4);
        EXPECT_EQ(t.rowCount, 2);
        EXPECT_EQ(t.colCount, 3);
        EXPECT_EQ(t.vertices[3], (IntPoint3{3, 6, -3}));
        EXPECT_EQ(t.cells[1][2].key, 12);
        EXPECT_EQ(t.cells[0][1].col, 1);
        // The four blocks are the vertices, the row pointers and one buffer for each of the two
        // rows.
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before + 4);

        // No rows: colCount back, old content gone, nothing allocated or filled.
        CellMeshWriter idle;
        EXPECT_EQ(t.Assign(idle, 5, 0, 7), 7);
        EXPECT_EQ(idle.calls, 0);
        EXPECT_EQ(t.vertices, nullptr);
        EXPECT_EQ(t.cells, nullptr);
        EXPECT_EQ(t.colCount, 0);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        // Without columns the returned column count is 0, again with no call to the source.
        EXPECT_EQ(t.Assign(idle, 5, 3, 0), 0);
        // The last triple has no rows and a negative column count: the range check has to come
        // before the early return for empty tables.
        for (const auto& [v, r, c] : {std::tuple{-1, 2, 2}, {2, -1, 2}, {2, 2, -1}, {2, 0, -1}})
            EXPECT_THROW(t.Assign(idle, v, r, c), KVS::ERange);
        EXPECT_EQ(idle.calls, 0);

        // Filled again so that the refused Assign below has old content to drop.
        ASSERT_EQ(t.Assign(w, 4, 2, 3), 42);
        CellMeshWriter refusing;
        refusing.refuse = true;
        EXPECT_THROW(t.Assign(refusing, 4, 3, 2), Refusal);
        EXPECT_EQ(t.rowCount, 0);
        EXPECT_EQ(t.vertices, nullptr);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        // Vertices, row pointers, then each of the three rows refused in turn.
        for (int allowed = 0; allowed < 5; ++allowed) {
            SCOPED_TRACE(allowed);
            KVS::TestHooks::FailAllocationAfter(allowed);
            EXPECT_THROW(t.Assign(w, 4, 3, 2), KVS::EOutOfMemory);
            KVS::TestHooks::FailAllocationAfter(-1);
            EXPECT_EQ(t.cells, nullptr);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
        }
        // Only the two successful calls filled anything; the failed allocations stopped before the
        // source was called.
        EXPECT_EQ(w.calls, 2);
    }
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
}
