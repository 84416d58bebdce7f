/*
 * Checks heap-allocated callables that are invoked with up to three machine words, and a list that
 * owns such callables and calls them in order. Closures are bound to a member function or to a
 * plain function with a context pointer, invoked, then released through Closure::Delete, a delete
 * expression or the owning list. The fixture compares the number of live heap blocks before and
 * after each test, so each closure has to be freed exactly once on every path, including those
 * that throw. Allocation failures are injected to check who owns a closure when creation or
 * insertion fails.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/Array.h"
#include "base/Closure.h"

namespace {

using namespace KVS;

// Scoped switch for allocation failures: 0 makes the next allocation fail and -1 turns injection
// off. Resetting in the destructor keeps a failed assertion or an exception from leaving it on for
// later code.
struct FailingAllocation {
    explicit FailingAllocation(int successes) { TestHooks::FailAllocationAfter(successes); }
    ~FailingAllocation() { TestHooks::FailAllocationAfter(-1); }
};

class ClosureTest : public ::testing::Test {
protected:
    // The count is a baseline rather than an expected zero, so blocks already held elsewhere do
    // not disturb the comparison.
    void SetUp() override { live_ = TestHooks::LiveBlocks(); }
    void TearDown() override
    {
        // By now the test body's locals are destroyed, so closures owned by a local list should
        // already be gone from the count.
        TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(TestHooks::LiveBlocks(), live_) << "heap blocks leaked or freed twice";
    }
    int64_t live_ = 0;
};

// A closure that writes its calls and its destruction to a log.
class Probe final : public Closure {
public:
    Probe(std::vector<std::string>* log, std::string name, bool throws = false)
        : log_(log), name_(std::move(name)), throws_(throws)
    {
    }
    ~Probe() override { log_->push_back("~" + name_); }
    ClosureWord Invoke(ClosureWord a, ClosureWord b, ClosureWord c) override
    {
        // The call is logged before the throw, so a throwing listener still leaves its entry.
        log_->push_back(name_ + "(" + std::to_string(a) + ")");
        if (throws_)
            throw EParam();
        return a;
    }
    // Memory comes from MemAlloc because deleting through the base frees on the closures' own
    // heap. The leading :: selects the global placement new and bypasses any operator new of the
    // class.
    static Closure* Make(std::vector<std::string>* log, std::string name, bool throws = false)
    {
        return ::new (MemAlloc(sizeof(Probe))) Probe(log, std::move(name), throws);
    }

private:
    // Not owned, and written to by the destructor, so the log must outlive the probe. The tests
    // declare it before the list for that reason.
    std::vector<std::string>* log_;
    std::string name_;
    bool throws_;
};

// A non-empty first base, which moves the Handler part of Panel away from the object's start.
// Without it a missing pointer adjustment could go unnoticed.
struct Padding {
    virtual ~Padding() = default;
    int64_t filler[3] = {11, 12, 13};
};

struct Handler {
    virtual ~Handler() = default;
    virtual intptr_t OnEvent(int code, const std::string& text) { return base + code + static_cast<intptr_t>(text.size()); }
    intptr_t Base() const { return base; }
    intptr_t base = 1000;
};

// The handler is the second base, so its subobject does not start at the object.
struct Panel : Padding, Handler {
    intptr_t OnEvent(int code, const std::string& text) override { return 2000 + code * 10 + static_cast<intptr_t>(text.size()); }
    float Scale(float x) const { return x * factor; }
    void Store(Panel* other, bool flag) { stored = flag ? other : nullptr; }
    float factor = 2.5f;
    Panel* stored = nullptr;
};

TEST_F(ClosureTest, MemberClosureCallsThroughTheRightBase)
{
    Panel panel;
    const std::string text = "abc";
    const ClosureWord textWord = ToClosureWord(text);

    // Here the object pointer still has to be converted from Panel to Handler, while the next
    // closure gets it already converted. Both must reach the override in Panel.
    Closure* viaDerived = Closure::CreateMember(&panel, &Handler::OnEvent);
    Closure* viaBase = Closure::CreateMember(static_cast<Handler*>(&panel), &Handler::OnEvent);
    // A member pointer of the derived class that carries the adjustment itself.
    intptr_t (Panel::*converted)() const = &Handler::Base;
    // If the adjustment stored in the member pointer were dropped, Base would read its field from
    // within the Padding part instead of returning 1000.
    Closure* adjusted = Closure::CreateMember(&panel, converted);
    Closure* baseField = Closure::CreateMember(&panel, &Handler::Base);
    // The override yields 2000 + 7 * 10 + 3 = 2073, the 3 being the length of the text.
    EXPECT_EQ(viaDerived->Invoke(7, textWord), 2073);
    EXPECT_EQ(viaBase->Invoke(7, textWord), 2073);
    EXPECT_EQ(adjusted->Invoke(), 1000);
    EXPECT_EQ(baseField->Invoke(), 1000);

    Handler alone;
    Closure* onHandler = Closure::CreateMember(&alone, &Handler::OnEvent);
    // A plain Handler runs the base version: 1000 + 7 + 3.
    EXPECT_EQ(onHandler->Invoke(7, textWord), 1010);

    Closure* scale = Closure::CreateMember(&panel, &Panel::Scale);
    // The float travels through the integer word and back. 4.0 * 2.5 is exact in binary, so plain
    // equality is valid.
    EXPECT_EQ(FromClosureWord<float>(scale->Invoke(ToClosureWord(4.0f))), 10.0f);
    Closure* store = Closure::CreateMember(&panel, &Panel::Store);
    // A member function that returns void gives 0 as the result word.
    EXPECT_EQ(store->Invoke(ToClosureWord(&panel), 1), 0);
    EXPECT_EQ(panel.stored, &panel);

    for (Closure* c : {viaDerived, viaBase, adjusted, baseField, onHandler, scale, store})
        Closure::Delete(c);
    Closure::Delete(nullptr);
}

intptr_t AddToContext(int* context, intptr_t a, intptr_t b)
{
    *context += static_cast<int>(a);
    return *context * 100 + b;
}

void Bump(void* context) noexcept
{
    ++*static_cast<int*>(context);
}

TEST_F(ClosureTest, FunctionClosurePassesItsContextFirst)
{
    int total = 5;
    Closure* add = Closure::CreateFunction(&total, &AddToContext);
    // 5 + 3 makes the context 8, and 8 * 100 + 4 gives 804. The function takes two words after its
    // context, so the third, 99, is dropped.
    EXPECT_EQ(add->Invoke(3, 4, 99), 804);
    // The closure works on the caller's variable through the pointer, so the context must stay
    // alive as long as the closure can be invoked.
    EXPECT_EQ(total, 8);
    Closure* bump = Closure::CreateFunction(&total, Bump);
    EXPECT_EQ(bump->Invoke(), 0);
    EXPECT_EQ(total, 9);
    delete add;  // deleting through the base frees on the closures' own heap
    Closure::Delete(bump);
}

TEST_F(ClosureTest, CreationFailureThrows)
{
    int total = 0;
    FailingAllocation fail(0);
    EXPECT_THROW(Closure::CreateFunction(&total, Bump), EOutOfMemory);
}

TEST_F(ClosureTest, ListenersRunInOrderAndAreDeletedFirstToLast)
{
    std::vector<std::string> log;
    {
        ListenerList list;
        list.Add(Probe::Make(&log, "a"));
        list.Add(Probe::Make(&log, "b"));
        list.Add(Probe::Make(&log, "c"));
        list.Notify(42);
        EXPECT_EQ(log, (std::vector<std::string>{"a(42)", "b(42)", "c(42)"}));
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b", "~c"}));
}

TEST_F(ClosureTest, UnregistrationDropsTheLastListener)
{
    std::vector<std::string> log;
    ListenerList list;
    list.Add(Probe::Make(&log, "panel1"));
    list.Add(Probe::Make(&log, "panel2"));
    list.RemoveLast();
    EXPECT_EQ(log, (std::vector<std::string>{"~panel2"}));
    list.Notify(1);
    // The log already holds the destruction of panel2, so only the newest entry is compared.
    EXPECT_EQ(log.back(), "panel1(1)");
    list.RemoveLast();
    list.RemoveLast(); // nothing left: no effect
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ClosureTest, RemovalByIdentityTakesOnlyThatListener)
{
    std::vector<std::string> log;
    ListenerList list;
    list.Add(Probe::Make(&log, "a"));
    Closure* b = Probe::Make(&log, "b");
    list.Add(b);
    list.Add(Probe::Make(&log, "c"));
    EXPECT_TRUE(list.Remove(b)); // not the last one
    EXPECT_EQ(log, (std::vector<std::string>{"~b"}));
    // The closure is already destroyed here, so its address may serve only for comparison.
    EXPECT_FALSE(list.Remove(b));
    log.clear();
    list.Notify(7);
    EXPECT_EQ(log, (std::vector<std::string>{"a(7)", "c(7)"}));
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(ClosureTest, ThrowingListenerStopsTheRest)
{
    std::vector<std::string> log;
    ListenerList list;
    list.Add(Probe::Make(&log, "a"));
    list.Add(Probe::Make(&log, "b", true));
    list.Add(Probe::Make(&log, "c"));
    // The exception leaves Notify unchanged and c is not called. The list still owns all three
    // closures and releases them at scope end.
    EXPECT_THROW(list.Notify(1), EParam);
    EXPECT_EQ(log, (std::vector<std::string>{"a(1)", "b(1)"}));
}

TEST_F(ClosureTest, AddThatCannotGrowDeletesTheClosure)
{
    std::vector<std::string> log;
    ListenerList list;
    list.Add(Probe::Make(&log, "a"));
    list.Add(Probe::Make(&log, "b"));
    // Created before injection starts, so the failure hits the list's growth and not the probe.
    // The test relies on the third Add having to allocate.
    Closure* extra = Probe::Make(&log, "x");
    {
        FailingAllocation fail(0);
        EXPECT_THROW(list.Add(extra), EOutOfMemory);
    }
    // Add takes ownership even when it throws, so the caller must not delete the closure
    // afterwards.
    EXPECT_EQ(log, (std::vector<std::string>{"~x"}));
    ASSERT_EQ(list.Count(), 2);
    log.clear();
    list.Notify(3);
    EXPECT_EQ(log, (std::vector<std::string>{"a(3)", "b(3)"}));

    ListenerList moved = static_cast<ListenerList&&>(list);
    // The source must end up empty, otherwise both lists would delete the same two closures.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(moved.Count(), 2);
}

} // namespace
