// What another process of the same user can do to a local server over raw
// connections: what a connection holds is its own, and goes with it.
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

} // namespace
