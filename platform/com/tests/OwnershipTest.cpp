// What another process of the same user can do to a local server over raw
// connections: what a connection holds is its own, and goes with it.
#include <sys/wait.h>

#include "platform/com/tests/ComTestSupport.h"

namespace {

using ComTest::ObjectRef;
using ComTest::RawPeer;
using ComTest::ServerRefs;

// A server for the test, reached through a toy of this process's own.
class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ComTest::PrepareEnvironment();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        toy_ = ComTest::Activate();
        ASSERT_NE(toy_, nullptr);
        ASSERT_EQ(toy_->Pid(&pid_), S_OK);
        refs_ = ServerRefs(toy_);
    }
    void TearDown() override
    {
        if (toy_) {
            // Nothing else holds the server: it goes with this last client.
            toy_->Release();
            EXPECT_TRUE(ComTest::ProcessGone(static_cast<pid_t>(pid_), 10000));
        }
        CoUninitialize();
    }
    // Whether the server's count comes back to what it was at the start.
    bool CountSettlesBack()
    {
        return ComTest::Eventually([this] { return ServerRefs(toy_) == refs_; });
    }

    IToy* toy_ = nullptr;
    DWORD pid_ = 0;
    LONG refs_ = 0;
};

TEST_F(OwnershipTest, AForgedReleaseFromAnotherConnectionLeavesTheHoldersObject)
{
    RawPeer classSocket(ComTest::ToyClassSocket());
    const ObjectRef factory = ComTest::RawClassObject(classSocket);
    ASSERT_NE(factory.oid, 0u);
    RawPeer first(factory.endpoint);
    ASSERT_EQ(first.Claim(factory.oid), S_OK);
    const ObjectRef toy = ComTest::RawCreateToy(first, factory.oid);
    ASSERT_NE(toy.oid, 0u);
    ASSERT_EQ(first.Claim(toy.oid), S_OK);
    // A claim needs marshalled data behind it: a second one has none.
    EXPECT_EQ(first.Claim(toy.oid), CO_E_OBJNOTCONNECTED);

    RawPeer second(factory.endpoint);
    second.Release(toy.oid, 50);
    second.Release(factory.oid, 50);
    EXPECT_EQ(second.Claim(toy.oid), CO_E_OBJNOTCONNECTED); // served after the releases

    Com::Wire args, out;
    args.PutI32(20);
    args.PutI32(22);
    ASSERT_EQ(first.Call(toy.oid, IID_IToy, 0, args, &out), S_OK) << "the first client's toy survived";
    EXPECT_EQ(out.GetI32(), 42);
    EXPECT_EQ(ServerRefs(toy_), refs_ + 2) << "the class object's connection and the raw toy";

    // Its own release is honoured, up to what it holds.
    first.Release(toy.oid, 50);
    first.Release(factory.oid, 50);
    EXPECT_TRUE(CountSettlesBack());
}

TEST_F(OwnershipTest, ClassObjectLocksBelongToTheConnectionThatTookThem)
{
    RawPeer classSocket(ComTest::ToyClassSocket());
    const ObjectRef factory = ComTest::RawClassObject(classSocket);
    RawPeer peer(factory.endpoint);
    ASSERT_EQ(peer.Claim(factory.oid), S_OK);
    const LONG held = ServerRefs(toy_);
    EXPECT_EQ(held, refs_ + 1);

    Com::Wire unlock, lock;
    unlock.PutU32(0);
    lock.PutU32(1);
    // A lock it never took is not its to give back.
    EXPECT_EQ(peer.Call(factory.oid, IID_IClassFactory, 1, unlock), E_UNEXPECTED);
    EXPECT_EQ(ServerRefs(toy_), held);
    EXPECT_EQ(peer.Call(factory.oid, IID_IClassFactory, 1, lock), S_OK);
    EXPECT_EQ(peer.Call(factory.oid, IID_IClassFactory, 1, lock), S_OK);
    EXPECT_EQ(peer.Call(factory.oid, IID_IClassFactory, 1, unlock), S_OK);
    EXPECT_EQ(ServerRefs(toy_), held + 1);

    // Another connection cannot give back this one's lock either.
    RawPeer other(factory.endpoint);
    EXPECT_EQ(other.Call(factory.oid, IID_IClassFactory, 1, unlock), E_UNEXPECTED);
    EXPECT_EQ(ServerRefs(toy_), held + 1);

    // The peer goes without unlocking: its lock and its reference go too.
    peer.Close();
    classSocket.Close();
    EXPECT_TRUE(CountSettlesBack());
}

TEST_F(OwnershipTest, MarshalledObjectsNobodyClaimedGoWithTheirConnection)
{
    {
        // The class object asked for and never claimed.
        RawPeer classSocket(ComTest::ToyClassSocket());
        ASSERT_NE(ComTest::RawClassObject(classSocket).oid, 0u);
        EXPECT_EQ(ServerRefs(toy_), refs_ + 1);
    }
    EXPECT_TRUE(CountSettlesBack());
    {
        // A new toy made and never claimed by a client that goes.
        RawPeer classSocket(ComTest::ToyClassSocket());
        const ObjectRef factory = ComTest::RawClassObject(classSocket);
        RawPeer peer(factory.endpoint);
        ASSERT_EQ(peer.Claim(factory.oid), S_OK);
        ASSERT_NE(ComTest::RawCreateToy(peer, factory.oid).oid, 0u);
        EXPECT_EQ(ServerRefs(toy_), refs_ + 2);
    }
    EXPECT_TRUE(CountSettlesBack());
}

// Claims oid once over a new connection to path from a child process (another
// process of the same user that knows the object's id) and gives the answer;
// RPC_E_DISCONNECTED when no answer came. The child makes only system calls.
HRESULT ClaimFromAnotherProcess(const std::string& path, uint64_t oid)
{
    Com::Wire frame;
    frame.PutU32(28 + 4);
    frame.PutU32(1);
    frame.PutU64(1);
    frame.PutU64(oid);
    frame.PutGuid(IID_IUnknown);
    frame.PutU32(Com::Detail::kMethodClaim);
    frame.PutU32(1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int answer[2];
    if (pipe(answer) != 0)
        return E_FAIL;
    const pid_t child = fork();
    if (child == 0) {
        HRESULT hr = RPC_E_DISCONNECTED;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        uint8_t reply[16 + 4];
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send(fd, frame.Data().data(), frame.Data().size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(frame.Data().size()) &&
            recv(fd, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply))
            std::memcpy(&hr, reply + 16, 4);
        (void)!write(answer[1], &hr, sizeof hr);
        _exit(0);
    }
    close(answer[1]);
    HRESULT hr = E_FAIL;
    if (child < 0 || read(answer[0], &hr, sizeof hr) != static_cast<ssize_t>(sizeof hr))
        hr = E_FAIL;
    close(answer[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return hr;
}

TEST_F(OwnershipTest, MarshalledDataIsClaimedOnlyByTheProcessItWasSentTo)
{
    // The class object's id is the same for every client, so any process
    // knows it; what it was sent to this process is for this process.
    RawPeer classSocket(ComTest::ToyClassSocket());
    const ObjectRef factory = ComTest::RawClassObject(classSocket);
    ASSERT_NE(factory.oid, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ClaimFromAnotherProcess(factory.endpoint, factory.oid), CO_E_OBJNOTCONNECTED) << i;
    RawPeer first(factory.endpoint);
    EXPECT_EQ(first.Claim(factory.oid), S_OK) << "the data sent to this process was still there";

    // So is an object made for it, also while others try.
    const ObjectRef toy = ComTest::RawCreateToy(first, factory.oid);
    ASSERT_NE(toy.oid, 0u);
    EXPECT_EQ(ClaimFromAnotherProcess(factory.endpoint, toy.oid), CO_E_OBJNOTCONNECTED);
    EXPECT_EQ(first.Claim(toy.oid), S_OK);
    Com::Wire args, out;
    args.PutI32(40);
    args.PutI32(2);
    ASSERT_EQ(first.Call(toy.oid, IID_IToy, 0, args, &out), S_OK);
    EXPECT_EQ(out.GetI32(), 42);
    first.Release(toy.oid, 1);
    first.Release(factory.oid, 1);
    EXPECT_TRUE(CountSettlesBack());
}

} // namespace
