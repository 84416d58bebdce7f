/*
 * Checks the lifetime of the program-wide objects: they can be reached only between a successful
 * Start and Stop, and a Start that fails part-way leaves none of them behind. Injected faults make
 * a chosen event or mutex creation fail. The last test checks the scope object, which turns a
 * failed start into an exception and stops the globals when it ends.
 */
#include <gtest/gtest.h>

#include "app/ProgramGlobals.h"
#include "base/Exceptions.h"
#include "platform/win/FaultInjection.h"
#include "platform/win/Kernel.h"

namespace {

using Win::FaultInjection::Site;

class ProgramGlobalsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Faults go first, so that the stop and the next test run without them.
        Win::FaultInjection::Reset();
        ProgramGlobals::Stop();
    }
};

TEST_F(ProgramGlobalsTest, BuiltInOrderAndUsableUntilStopped)
{
    EXPECT_THROW(ProgramGlobals::Templates(), KVS::EInternal);
    ASSERT_EQ(ProgramGlobals::Start(), S_OK);
    EXPECT_TRUE(ProgramGlobals::Started());
    EXPECT_EQ(ProgramGlobals::Templates().Count(), 0);
    EXPECT_EQ(ProgramGlobals::Scheduler().Count(), 0);
    EXPECT_EQ(ProgramGlobals::Windows().Count(), 0);
    EXPECT_EQ(ProgramGlobals::PendingCreations().Count(), 0);
    EXPECT_EQ(ProgramGlobals::WorkspaceNames().count, 0);
    // The stop event is manual-reset and starts unsignalled.
    HANDLE stop = ProgramGlobals::ServerStopEvent();
    // A timeout of 0 only asks for the state and does not wait.
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_TIMEOUT);
    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
    // The second wait succeeds too; an auto-reset event would have been cleared by the first.
    EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);

    ProgramGlobals::Templates().Append(u"kept until exit", {1, 2, 3, 4});
    ProgramGlobals::Stop();
    EXPECT_FALSE(ProgramGlobals::Started());
    EXPECT_THROW(ProgramGlobals::Scheduler(), KVS::EInternal);
    // A second Stop in a row has to be harmless.
    ProgramGlobals::Stop();
    ASSERT_EQ(ProgramGlobals::Start(), S_OK);
    EXPECT_EQ(ProgramGlobals::Templates().Count(), 0) << "a new start begins empty";
}

TEST_F(ProgramGlobalsTest, AFailedBuildIsReportedAndUndone)
{
    struct Case {
        Site site;
        // How many creations at this site still succeed before one fails: with 1 the server stop
        // event is made and the scheduler's wake event is the one that fails.
        int successes;
        uint32_t code;
    };
    const Case cases[] = {
        {Site::CreateEvent, 0, 0x85210005}, // the server stop event
        {Site::CreateMutex, 0, 0x85210001}, // the scheduler's mutex
        {Site::CreateEvent, 1, 0x85210001}, // the scheduler's wake event
    };
    for (const Case& c : cases) {
        Win::FaultInjection::FailAfter(c.site, c.successes);
        // The codes have their top bit set and HRESULT is signed, so the comparison is made
        // unsigned.
        EXPECT_EQ(static_cast<uint32_t>(ProgramGlobals::Start()), c.code);
        EXPECT_FALSE(ProgramGlobals::Started());
        EXPECT_THROW(ProgramGlobals::Templates(), KVS::EInternal) << "what was built is gone again";
        Win::FaultInjection::Reset();
    }
    // After three failed starts a normal one must still work.
    EXPECT_EQ(ProgramGlobals::Start(), S_OK);
}

TEST_F(ProgramGlobalsTest, ScopeThrowsTheFailureToTheEntry)
{
    Win::FaultInjection::FailAfter(Site::CreateEvent, 0);
    try {
        ProgramGlobalsScope scope;
        FAIL() << "the scope must not exist without its objects";
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.code), 0x85210005u);
    }
    Win::FaultInjection::Reset();
    {
        // The inner block ends the scope's life, so the check after it sees what the destructor
        // left.
        ProgramGlobalsScope scope;
        EXPECT_TRUE(ProgramGlobals::Started());
    }
    EXPECT_FALSE(ProgramGlobals::Started());
}

} // namespace
