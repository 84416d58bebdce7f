/*
 * Checks the owning wrappers of base/Owned.h by counting heap blocks. The fixture reads the
 * live-block counter before a test and expects the same value after it; in between, Live() gives
 * the surplus. Owners are mostly made inside inner braces, moved, released or adopted there, and
 * the counter is read again once the braces close. Logged and Layer write what happens to their
 * objects into static strings, so order and number can be compared as text; those strings outlive
 * a test, and a test clears them before use. TestHooks::FailAllocationAfter(0) makes the next
 * allocation fail for the out-of-memory checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/Owned.h"

namespace {

using namespace KVS;

// Every case ends with the heap as it found it: an owner that forgets a
// block or frees one twice shows here.
class Owned : public ::testing::Test {
protected:
    // The count is taken as a baseline, so blocks that were alive before the test are not held
    // against it.
    void SetUp() override { live_ = TestHooks::LiveBlocks(); }
    // Runs after the test body has returned and its locals are gone, so an owner declared at the
    // top level of a body may still hold its block at the last brace.
    void TearDown() override { EXPECT_EQ(TestHooks::LiveBlocks(), live_) << "heap blocks leaked or freed twice"; }
    int64_t Live() const { return TestHooks::LiveBlocks() - live_; }

private:
    int64_t live_ = 0;
};

// A plain record with one heap member, the way the task records are.
struct Layer {
    DynArray<int32_t> values;
    int32_t tag;
    // Static, so that the log outlives the records it describes.
    static inline std::string destroyed;
    // The sign is read from items, so the log entry has to be written before the array is cleared.
    // A record with tag 1 and a block adds "1+;", a zeroed one adds "0-;".
    static void DestroyMembers(Layer* layer) noexcept
    {
        destroyed += std::to_string(layer->tag) + (layer->values.items ? "+" : "-") + ";";
        DynArrayClear(layer->values);
    }
};

TEST_F(Owned, BlockFreesMovesAndHandsOver)
{
    {
        OwnedBlock<double> none(0);
        EXPECT_EQ(none.Get(), nullptr);
        OwnedBlock<double> block(3);
        ASSERT_NE(block.Get(), nullptr);
        // none is still in scope here, so a count of 1 also shows that a block of zero items
        // allocates nothing.
        EXPECT_EQ(Live(), 1);
        block[2] = 7.5;
        OwnedBlock<double> moved(std::move(block));
        EXPECT_EQ(block.Get(), nullptr);
        EXPECT_EQ(moved[2], 7.5);
        OwnedBlock<double> other(2);
        other = std::move(moved); // the block other held goes
        // Two blocks were alive before the assignment, one in moved and one in other.
        EXPECT_EQ(Live(), 1);
        EXPECT_EQ(other[2], 7.5);
        // Release gives up the pointer without freeing it; until Adopt takes it below, no owner
        // would free the block.
        double* taken = other.Release();
        EXPECT_EQ(other.Get(), nullptr);
        OwnedBlock<double> adopted = OwnedBlock<double>::Adopt(taken);
        EXPECT_EQ(adopted.Get(), taken);
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(Live(), 0);
    TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(OwnedBlock<double>(3), EOutOfMemory);
    EXPECT_EQ(Live(), 0);
}

TEST_F(Owned, ArrayIsADynArrayThatFreesItsBlock)
{
    // Declared outside the braces, so that the released block outlives the owner it came from.
    DynArray<int32_t> handed{};
    {
        OwnedArray<int32_t> a;
        for (int32_t i = 0; i < 20; ++i)
            Append(a, i * 3);
        EXPECT_EQ(a.count, 20);
        EXPECT_EQ(a[19], 57);
        OwnedArray<int32_t> b(std::move(a));
        EXPECT_EQ(a.items, nullptr);
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.capacity, 0);
        OwnedArray<int32_t> c;
        Append(c, 1);
        c = std::move(b); // c's own block goes
        // What is left is the block that went from a through b to c, the one with twenty items.
        EXPECT_EQ(Live(), 1);
        EXPECT_EQ(c[5], 15);
        // Reset frees the block but leaves a usable empty array, as the Append after it shows.
        c.Reset();
        EXPECT_EQ(c.items, nullptr);
        EXPECT_EQ(c.count, 0);
        Append(c, 4);
        handed = c.Release();
        EXPECT_EQ(c.items, nullptr);
        EXPECT_EQ(Live(), 1);
    }
    ASSERT_EQ(handed.count, 1);
    EXPECT_EQ(handed[0], 4);
    OwnedArray<int32_t> adopted(handed); // freed when the case ends
}

TEST_F(Owned, ExactArrayTakesOverAFilledArray)
{
    Array<int64_t> filled{};
    AssignRepeated(filled, 4, int64_t{9});
    {
        // The owner takes the pointer itself, not a copy of the items. filled still holds the same
        // address, so it must not be freed or read once a is gone.
        OwnedExactArray<int64_t> a(filled);
        EXPECT_EQ(a.count, 4);
        EXPECT_EQ(a[3], 9);
        Array<int64_t>& plain = a;
        EXPECT_EQ(plain.items, filled.items);
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(Live(), 0);
}

TEST_F(Owned, RecordIsDestroyedByItsTypeUnlessReleased)
{
    Layer::destroyed.clear();
    Layer kept{};
    {
        // Four records are alive at the closing brace and go as other, moved, layer, empty. Only
        // moved still has a block, hence "0-;1+;0-;0-;": a record that was moved from or released
        // is destroyed too, but as a zeroed one.
        OwnedRecord<Layer> empty;
        OwnedRecord<Layer> layer(Layer{{}, 1});
        Append(layer->values, 10);
        OwnedRecord<Layer> moved(std::move(layer));
        EXPECT_EQ(layer->values.items, nullptr);
        EXPECT_EQ(moved->tag, 1);
        OwnedRecord<Layer> other(Layer{{}, 2});
        Append(other->values, 20);
        kept = other.Release();
        EXPECT_EQ(other->tag, 0);
        EXPECT_EQ(other->values.items, nullptr);
    }
    // Destroyed in reverse order of construction, each once, the released one
    // as an empty record.
    EXPECT_EQ(Layer::destroyed, "0-;1+;0-;0-;");
    ASSERT_EQ(kept.values.count, 1);
    EXPECT_EQ(kept.values[0], 20);
    // kept is a plain record without an owner, so its block has to be freed by hand before
    // TearDown counts.
    Layer::DestroyMembers(&kept);
}

// A list with three items in two groups, filled through the list itself.
void FillList(GroupedList<int32_t>& list, int32_t first)
{
    list.Assign(3, 2, [first](int32_t* items, IntPair* groups) {
        for (int32_t i = 0; i < 3; ++i)
            items[i] = first + i;
        // A group is a half-open range of item indexes: {0, 1} holds item 0 and {1, 3} holds items
        // 1 and 2.
        groups[0] = IntPair{0, 1};
        groups[1] = IntPair{1, 3};
    });
}

TEST_F(Owned, GroupedListFreesBothBlocksUnlessMovedOut)
{
    GroupedList<int32_t> handed{};
    {
        OwnedGroupedList<GroupedList<int32_t>> list;
        FillList(list, 10);
        // One block for the items and one for the groups.
        EXPECT_EQ(Live(), 2);
        FillList(list, 20); // the list's own Assign frees the old blocks
        EXPECT_EQ(Live(), 2);
        OwnedGroupedList<GroupedList<int32_t>> moved(std::move(list));
        EXPECT_EQ(list.items, nullptr);
        EXPECT_EQ(list.groups, nullptr);
        EXPECT_EQ(moved.items[2], 22);
        OwnedGroupedList<GroupedList<int32_t>> other;
        FillList(other, 30);
        // Plain() reaches the record inside the owner. Exchanging it for an empty one takes both
        // blocks out and leaves other nothing to free.
        handed = std::exchange(other.Plain(), GroupedList<int32_t>{});
        EXPECT_EQ(other.items, nullptr);
        // Two blocks in moved and two now in handed; after the brace only those of handed remain.
        EXPECT_EQ(Live(), 4);
    }
    EXPECT_EQ(Live(), 2);
    ASSERT_EQ(handed.itemCount, 3);
    EXPECT_EQ(handed.items[0], 30);
    EXPECT_EQ(handed.groups[1].second, 3);
    OwnedGroupedList<GroupedList<int32_t>> adopted(handed); // freed when the case ends
}

TEST_F(Owned, ListArrayFreesEveryListThenItsBlock)
{
    Array<GroupedList<int32_t>> handed{};
    {
        OwnedListArrayOf<DynArray<GroupedList<int32_t>>> lists;
        for (int32_t k = 0; k < 3; ++k) {
            GroupedList<int32_t> list{};
            FillList(list, 10 * k);
            AppendMove(lists, list);
        }
        // Three lists of two blocks make six, and the array's own block is the seventh.
        EXPECT_EQ(Live(), 7);
        OwnedListArrayOf<DynArray<GroupedList<int32_t>>> moved(std::move(lists));
        EXPECT_EQ(lists.items, nullptr);
        EXPECT_EQ(lists.count, 0);
        OwnedListArrayOf<DynArray<GroupedList<int32_t>>> other;
        // FillList ends in the list's own Assign, which frees what the list held before, so the
        // slot must be an empty list by then; the placement new makes it one.
        GroupedListArray::Assign(other, 1, [](GroupedList<int32_t>* slot, int32_t) {
            ::new (static_cast<void*>(slot)) GroupedList<int32_t>{};
            FillList(*slot, 50);
        });
        // The seven blocks now in moved, plus two for the single list in other and one for its
        // array.
        EXPECT_EQ(Live(), 10);
        other = std::move(moved); // other's own list and block go
        EXPECT_EQ(Live(), 7);
        // The third list was filled from 10 * 2, so its items are 20, 21 and 22.
        EXPECT_EQ(other[2].items[1], 21);
        other.Reset();
        EXPECT_EQ(other.items, nullptr);
        EXPECT_EQ(Live(), 0);

        OwnedListArrayOf<Array<GroupedList<int32_t>>> exact;
        GroupedListArray::Assign(exact, 2, [](GroupedList<int32_t>* slot, int32_t i) {
            ::new (static_cast<void*>(slot)) GroupedList<int32_t>{};
            FillList(*slot, 100 * i);
        });
        handed = exact.Release();
        EXPECT_EQ(exact.items, nullptr);
        // Two lists of two blocks and the array's block, now held by handed alone.
        EXPECT_EQ(Live(), 5);
    }
    ASSERT_EQ(handed.count, 2);
    EXPECT_EQ(handed[1].items[2], 102);
    // handed is a plain array, so its lists and its block are freed by this call and not by a
    // destructor.
    GroupedListArray::Clear(handed);
}

TEST_F(Owned, ScopeGuardRunsOnEveryExitUnlessDismissed)
{
    std::string log;
    {
        ScopeGuard a([&] { log += "a"; });
        ScopeGuard b([&] { log += "b"; });
        b.Dismiss();
    }
    EXPECT_EQ(log, "a");
    log.clear();
    EXPECT_THROW(
        {
            ScopeGuard first([&] { log += "1"; });
            ScopeGuard second([&] { log += "2"; });
            throw std::runtime_error("stop");
        },
        std::runtime_error);
    EXPECT_EQ(log, "21") << "guards run in reverse order while the exception passes";
    log.clear();
    // A roll-back armed before the work and dismissed once it stands.
    auto work = [&](bool fail) {
        int32_t* block = static_cast<int32_t*>(MemAlloc(sizeof(int32_t)));
        // The guard is armed right after the allocation, so a throw further down frees the block
        // before the exception leaves the lambda.
        ScopeGuard undo([&] { MemFree(block); log += "undone;"; });
        if (fail)
            throw ERange();
        // Comes last before the return: with the guard still armed, the caller would receive a
        // freed pointer.
        undo.Dismiss();
        return block;
    };
    EXPECT_THROW(work(true), ERange);
    int32_t* made = work(false);
    // One entry from the failing call and none from the second, whose guard was dismissed.
    EXPECT_EQ(log, "undone;");
    EXPECT_EQ(Live(), 1);
    MemFree(made);
}

// Objects that log their making and their end, one of them refusing to be made.
struct Logged {
    static inline std::string log;
    // The value -1 matches no serial made here and so switches refusal off. A test that sets it
    // puts it back, since it is static and would act on later tests.
    static inline int32_t refuse = -1; // the serial that throws in its constructor
    static inline int32_t next = 0;
    int32_t serial;
    // Takes the next serial, and next advances even if the constructor then throws. A refused
    // object leaves no trace in the log: it throws before "+" is written, and C++ runs no
    // destructor for an object whose constructor threw.
    Logged() : serial(next++)
    {
        if (serial == refuse)
            throw ERange();
        log += "+" + std::to_string(serial);
    }
    // Sets the serial directly: next stays as it is and refuse is not consulted.
    explicit Logged(int32_t value) : serial(value) { log += "+" + std::to_string(serial); }
    ~Logged() { log += "-" + std::to_string(serial); }
};

// A base that is not at the start of its object: the owner must free the
// object's whole block, not the base's address (ASan sees the difference).
struct Front {
    virtual ~Front() = default;
    int64_t front = 1;
};
struct Back {
    // Virtual, so that destroying a Both through a Back pointer runs ~Both first and then ~Back.
    virtual ~Back() { Logged::log += "~Back;"; }
    int64_t back = 2;
};
struct Both : Front, Back {
    ~Both() override { Logged::log += "~Both;"; }
};

TEST_F(Owned, ObjectIsMadeOnTheHeapAndGoesWithItsOwner)
{
    Logged::log.clear();
    {
        // Qualified with KVS because the fixture class is called Owned as well, and inside the
        // test the bare name means the fixture.
        KVS::Owned<Logged> a = MakeOwned<Logged>(41);
        EXPECT_EQ(Live(), 1);
        KVS::Owned<Logged> b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(b->serial, 41);
        b = MakeOwned<Logged>(42); // 41 goes
        // The new object is made before the assignment drops the old one, so +42 stands before
        // -41.
        EXPECT_EQ(Logged::log, "+41+42-41");
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(Logged::log, "+41+42-41-42");
    {
        // The pointer is converted from Both to its second base, so back.get() differs from the
        // address the object was allocated at.
        KVS::Owned<Back> back = MakeOwned<Both>();
        ASSERT_NE(static_cast<void*>(back.get()), nullptr);
        EXPECT_EQ(back->back, 2);
    }
    EXPECT_EQ(Logged::log, "+41+42-41-42~Both;~Back;");

    // A block that cannot be had, and a constructor that throws: nothing made,
    // nothing kept.
    Logged::log.clear();
    TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(MakeOwned<Logged>(7), EOutOfMemory);
    // The failed allocation above used up the hook, so the next call gets its block and fails only
    // in the constructor, where serial 5 equals refuse.
    Logged::next = 5;
    Logged::refuse = 5;
    EXPECT_THROW(MakeOwned<Logged>(), ERange);
    Logged::refuse = -1;
    EXPECT_EQ(Logged::log, "");
    EXPECT_EQ(Live(), 0);
}

TEST_F(Owned, ItemsAreBuiltZeroedAndDestroyedLastFirst)
{
    {
        OwnedItems<int64_t> none(0);
        EXPECT_FALSE(none);
        EXPECT_EQ(Live(), 0);
        // No values are given, yet the numbers must read as 0, which the sum of the first and last
        // item checks.
        OwnedItems<int64_t> numbers(4);
        EXPECT_EQ(numbers.Count(), 4);
        EXPECT_EQ(numbers[0] + numbers[3], 0);
        numbers[3] = 9;
        OwnedItems<int64_t> moved(std::move(numbers));
        EXPECT_EQ(numbers.Get(), nullptr);
        EXPECT_EQ(numbers.Count(), 0);
        EXPECT_EQ(moved[3], 9);
        EXPECT_EQ(Live(), 1);
        moved.Reset();
        EXPECT_EQ(Live(), 0);
    }
    Logged::log.clear();
    Logged::next = 0;
    {
        OwnedItems<Logged> three(3);
        EXPECT_EQ(three[2].serial, 2);
    }
    EXPECT_EQ(Logged::log, "+0+1+2-2-1-0");

    // The third item refuses: the two made go, last first, with the block.
    Logged::log.clear();
    Logged::next = 0;
    Logged::refuse = 2;
    // Serials 0 and 1 are made and 2 throws. The owner's own destructor does not run, as its
    // constructor did not finish, so the constructor has to undo the two items and free the block
    // itself.
    EXPECT_THROW(OwnedItems<Logged>(5), ERange);
    Logged::refuse = -1;
    EXPECT_EQ(Logged::log, "+0+1-1-0");

    TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(OwnedItems<Logged>(2), EOutOfMemory);
    // INT64_MAX / 2 is 2^62 - 1; times 8 bytes that is 2^65 - 8, more than 64 bits can hold.
    EXPECT_THROW(OwnedItems<int64_t>(INT64_MAX / 2), EOutOfMemory) << "a size past the address space";
    // A negative count is reported as a range error, apart from running out of memory.
    EXPECT_THROW(OwnedItems<int64_t>(-1), ERange);
    EXPECT_EQ(Live(), 0);
}

// A record aligned past the heap's own, with a lock word on its own cache
// line: built on its alignment, destroyed with the owner.
struct alignas(64) LineLocked {
    Logged logged;
    // Its alignment moves the lock to offset 64, off the line where logged starts. With sum behind
    // it the record is padded to 128 bytes, so the locks of neighbouring items are 128 bytes
    // apart.
    alignas(64) std::atomic<int32_t> lock{0};
    int64_t sum = 0;
};

TEST_F(Owned, OverAlignedItemsKeepTheirAlignment)
{
    // Guards the test itself: if the heap's usual alignment reached 64, the checks below would
    // pass without special handling of alignment.
    static_assert(alignof(LineLocked) > alignof(std::max_align_t));
    Logged::log.clear();
    Logged::next = 0;
    {
        // Odd counts, so that a block sized by the heap's alignment would be
        // off by a partial line.
        OwnedItems<LineLocked> one(1);
        OwnedItems<LineLocked> five(5);
        for (const OwnedItems<LineLocked>* items : {&one, &five}) {
            ASSERT_NE(items->Get(), nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(items->Get()) % 64, 0u);
            // Looks at the last item, so a wrong distance between items would show as well as a
            // wrong start.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(&(*items)[items->Count() - 1].lock) % 64, 0u);
        }
        EXPECT_EQ(five[4].sum + five[4].lock.load(), 0);
        five[4].lock.store(3);
        OwnedItems<LineLocked> moved(std::move(five));
        EXPECT_EQ(five.Get(), nullptr);
        EXPECT_EQ(moved[4].lock.load(), 3);
        EXPECT_EQ(Live(), 2);
    }
    // one took serial 0 and five took 1 to 5. moved was declared last and goes first, from 5 down
    // to 1; the emptied five adds nothing, and one ends the log with -0.
    EXPECT_EQ(Logged::log, "+0+1+2+3+4+5-5-4-3-2-1-0");

    Logged::log.clear();
    Logged::next = 0;
    Logged::refuse = 1;
    // Item 0 is made, item 1 refuses, and item 0 is destroyed again, here with the over-aligned
    // block to give back.
    EXPECT_THROW(OwnedItems<LineLocked>(3), ERange);
    Logged::refuse = -1;
    EXPECT_EQ(Logged::log, "+0-0");
    TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(OwnedItems<LineLocked>(2), EOutOfMemory);
    EXPECT_THROW(OwnedItems<LineLocked>(INT64_MAX / 2), EOutOfMemory) << "a size past the address space";
    EXPECT_EQ(Live(), 0);
}

TEST_F(Owned, AlignedBlockKeepsItsAlignment)
{
    for (const size_t align : {size_t(32), size_t(64), size_t(4096)}) {
        // Five doubles take 40 bytes, less than two of the three alignments, so the size alone
        // cannot bring about the right address. The last argument asks for zeroed items, which the
        // sum below checks.
        OwnedAlignedBlock<double> block(5, align, true);
        ASSERT_NE(block.Get(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Get()) % align, 0u) << align;
        EXPECT_EQ(block.Count(), 5);
        EXPECT_EQ(block[0] + block[4], 0.0);
        block[4] = 2.5;
        OwnedAlignedBlock<double> moved(std::move(block));
        EXPECT_EQ(block.Get(), nullptr);
        EXPECT_EQ(moved[4], 2.5);
        EXPECT_EQ(Live(), 1);
    }
    EXPECT_EQ(OwnedAlignedBlock<double>(0, 64, false).Get(), nullptr);
    // 48 is a multiple of the 8 that double needs, so only the power-of-two rule can refuse it.
    EXPECT_THROW(OwnedAlignedBlock<double>(3, 48, false), ERange) << "not a power of two";
    EXPECT_THROW(OwnedAlignedBlock<double>(3, 4, false), ERange) << "below the items' own alignment";
    EXPECT_THROW(OwnedAlignedBlock<double>(-1, 64, false), ERange);
    // INT64_MAX / 4 is 2^61 - 1, which makes 2^64 - 8 bytes. That still fits an unsigned 64-bit
    // size, but adding 64 for the alignment would wrap it to a small number.
    EXPECT_THROW(OwnedAlignedBlock<double>(INT64_MAX / 4, 64, false), EOutOfMemory);
    TestHooks::FailAllocationAfter(0);
    EXPECT_THROW(OwnedAlignedBlock<double>(3, 64, true), EOutOfMemory);
    EXPECT_EQ(Live(), 0);
}

TEST_F(Owned, PointerArrayOwnsEachObject)
{
    Logged::log.clear();
    {
        OwnedPointerArray<Logged> objects;
        EXPECT_EQ(objects.Append(MakeOwned<Logged>(10)), 0);
        EXPECT_EQ(objects.Append(MakeOwned<Logged>(11)), 1);
        EXPECT_EQ(objects.Append(MakeOwned<Logged>(12)), 2);
        EXPECT_EQ(objects[1]->serial, 11);
        // Take leaves a null in the place and does not close the gap: the other indexes stay valid
        // and the count remains 3.
        KVS::Owned<Logged> taken = objects.Take(1);
        EXPECT_EQ(objects[1], nullptr);
        EXPECT_EQ(taken->serial, 11);
        OwnedPointerArray<Logged> moved(std::move(objects));
        EXPECT_EQ(objects.count, 0);
        EXPECT_EQ(moved.count, 3);
        // The array cannot grow (its block is full at 5 items): the object
        // handed in goes, the array stays.
        EXPECT_EQ(moved.Append(MakeOwned<Logged>(13)), 3);
        EXPECT_EQ(moved.Append(MakeOwned<Logged>(14)), 4);
        // Made before the hook is armed, because MakeOwned allocates too and would otherwise be
        // the call that fails.
        KVS::Owned<Logged> refused = MakeOwned<Logged>(15);
        TestHooks::FailAllocationAfter(0);
        EXPECT_THROW(moved.Append(std::move(refused)), EOutOfMemory);
        EXPECT_EQ(moved.count, 5);
        EXPECT_EQ(Logged::log, "+10+11+12+13+14+15-15");
        // Put into the place Take left empty, then over an object, which goes.
        moved.Put(1, MakeOwned<Logged>(16));
        moved.Put(0, MakeOwned<Logged>(17));
        EXPECT_EQ(moved.count, 5);
        EXPECT_EQ(moved[0]->serial, 17);
        EXPECT_EQ(moved[1]->serial, 16);
        // 17 exists before 10 is dropped, so -10 comes last. The array now holds 17, 16, 12, 13,
        // 14, which is why it later goes as 14, 13, 12, 16, 17, and taken, declared earlier than
        // moved, follows with 11.
        EXPECT_EQ(Logged::log, "+10+11+12+13+14+15-15+16+17-10");
    }
    EXPECT_EQ(Logged::log, "+10+11+12+13+14+15-15+16+17-10-14-13-12-16-17-11") << "last first, then the one taken";
}

} // namespace
