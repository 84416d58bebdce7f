/*
 * Checks starting and stopping of the window system, which holds the creation hook and a Direct2D
 * factory. The fixture attaches a window registry before a test and detaches it after the
 * shutdown. The tests count factories made and released to show that repeating a start or a
 * shutdown does no work twice.
 */
#include <gtest/gtest.h>

#include "ui/WindowSystem.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

class WindowSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVW::AttachWindowRegistry(&table_, &stack_);
        // The counters are global, so they are set to zero for each test.
        FwTest::Factories() = {};
    }
    void TearDown() override
    {
        // The shutdown runs while the registry is still attached. It may be the second one in a
        // test, which releases nothing more.
        KVW::ShutdownWindowSystem();
        KVW::AttachWindowRegistry(nullptr, nullptr);
    }
    KVW::WindowTable table_;
    KVW::CreationStack stack_;
};

TEST_F(WindowSystem, StartsOnceAndShutsDownCleanly)
{
    KVW::InitWindowSystem();
    EXPECT_TRUE(KVW::CreateHookInstalled());
    ASSERT_NE(KVW::Direct2DFactory(), nullptr);
    // Takes out the hook but leaves the factory, so the next start has only half its work to do.
    KVW::RemoveCreateHook();
    KVW::InitWindowSystem();
    EXPECT_TRUE(KVW::CreateHookInstalled()) << "a second start installs the hook only";
    EXPECT_EQ(FwTest::Factories().created, 1);

    KVW::ShutdownWindowSystem();
    EXPECT_FALSE(KVW::CreateHookInstalled());
    EXPECT_EQ(KVW::Direct2DFactory(), nullptr);
    EXPECT_EQ(FwTest::Factories().released, 1);
    KVW::ShutdownWindowSystem();
    EXPECT_EQ(FwTest::Factories().released, 1);
}

TEST_F(WindowSystem, FactoryFailureTakesTheHookBackOut)
{
    FwTest::Factories().fail = true;
    try {
        KVW::InitWindowSystem();
        FAIL() << "no exception";
    } catch (const KVW::EDirect2DFail& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.code), 0x85210395u);
    }
    // After a failed start neither part is left: the hook is out again and there is no factory.
    EXPECT_FALSE(KVW::CreateHookInstalled());
    EXPECT_EQ(KVW::Direct2DFactory(), nullptr);
}

} // namespace
