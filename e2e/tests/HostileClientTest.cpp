// Other processes of the same user against the real job-control server
// ("tessaro -embedding"), speaking the runtime's transport themselves: they
// can neither stop the server under its real clients nor keep it for ever.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "interfaces/JobInterfaces.h"
#include "e2e/tests/ChildProcesses.h"
#include "platform/com/tests/RawPeer.h"
#include "platform/registry/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ComTest::ObjectRef;
using ComTest::RawPeer;

class HostileClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = e2e::NewPrivateRuntime("hostile");
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
        tessaro_registry::CloseDatabase();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        RegisterJobControlInterfaces();
        // Started by hand, so that this test knows when it exits; clients
        // find it by its socket.
        server_ = e2e::Spawn({TESSARO_PROGRAM_PATH, "-embedding"});
        ASSERT_GT(server_, 0);
        classSocket_ = ComTest::ClassSocket(CLSID_RemoteJobControl);
        ASSERT_TRUE(ComTest::Eventually([this] { return RawPeer(classSocket_).Connected(); }));
    }
    void TearDown() override
    {
        if (server_ > 0) {
            EXPECT_EQ(e2e::WaitChild(server_, 1ms), -2) << "only a failed test leaves its server";
        }
        CoUninitialize();
        tessaro_registry::CloseDatabase();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The server's exit code once it stopped by itself; -2 if it did not.
    int ServerExit()
    {
        const int code = e2e::WaitChild(server_, 20s);
        server_ = -1;
        return code;
    }

    fs::path dir_;
    pid_t server_ = -1;
    std::string classSocket_;
    e2e::Watchdog watchdog_{90s};
};

TEST_F(HostileClient, AnObjectMadeButNeverClaimedDoesNotKeepTheServer)
{
    {
        RawPeer classSocket(classSocket_);
        const ObjectRef factory = ComTest::RawClassObject(classSocket, CLSID_RemoteJobControl);
        ASSERT_NE(factory.oid, 0u);
        RawPeer peer(factory.endpoint);
        ASSERT_EQ(peer.Claim(factory.oid), S_OK);
        ASSERT_NE(ComTest::RawCreateInstance(peer, factory.oid, IID_IRemoteJobControl).oid, 0u);
    }
    // The client went without its object: the object went with it, and with
    // it the server.
    EXPECT_EQ(ServerExit(), 0);
}

TEST_F(HostileClient, AnUnlockItNeverLockedDoesNotStopTheServerUnderItsClient)
{
    IRemoteJobControl* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteJobControl,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    {
        RawPeer classSocket(classSocket_);
        const ObjectRef factory = ComTest::RawClassObject(classSocket, CLSID_RemoteJobControl);
        RawPeer peer(factory.endpoint);
        ASSERT_EQ(peer.Claim(factory.oid), S_OK);
        Com::Wire unlock;
        unlock.PutU32(0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(peer.Call(factory.oid, IID_IClassFactory, 1, unlock), E_UNEXPECTED);
        // A lock it takes and never gives back goes with it.
        Com::Wire lock;
        lock.PutU32(1);
        EXPECT_EQ(peer.Call(factory.oid, IID_IClassFactory, 1, lock), S_OK);
    }
    // The real client's object still answers (it has no such interface).
    void* other = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IJobCallback, &other), E_NOINTERFACE);
    // And the server still stops with its last client.
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(ServerExit(), 0);
}

} // namespace
