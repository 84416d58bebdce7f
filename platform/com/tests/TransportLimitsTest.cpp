// The transport's limits: the frame cap, the memory a frame may take before
// its bytes come, the number of connections, descriptors running out.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/com/tests/ComTestSupport.h"

namespace {

using ComTest::RawPeer;

// A malformed request, answered with an error by a listener that serves.
bool Served(RawPeer& peer)
{
    const uint32_t header[4] = {3, 1, 9, 0};
    if (!peer.SendAll(header, sizeof header) || !peer.SendAll("abc", 3))
        return false;
    uint32_t reply[5] = {};
    return recv(peer.Fd(), reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply) &&
           static_cast<HRESULT>(reply[4]) == RPC_E_INVALID_DATA;
}

TEST(ComTransportLimits, ByValueDataOverTheFrameCapCrossesInPiecesAndOversizedCallsFailAlone)
{
    constexpr uint32_t kCap = 256 << 10;
    ComTest::PrepareEnvironment();
    setenv("TOY_SERVER_FRAME_CAP", std::to_string(kCap).c_str(), 1);
    Com::Detail::SetFrameCapForTest(kCap);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = ComTest::Activate();
    ASSERT_NE(toy, nullptr);

    // By value both ways, four frames' worth and more.
    IToyValue* value = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IToyValue,
                               reinterpret_cast<void**>(&value)),
              S_OK);
    constexpr ULONG kPayload = 4 * kCap + 12345;
    value->Set(5);
    ASSERT_EQ(value->SetPayload(kPayload), S_OK);
    IToyValue* copy = nullptr;
    ASSERT_EQ(toy->Reflect(value, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    LONG v = 0;
    copy->Get(&v);
    EXPECT_EQ(v, 1005);
    ULONG size = 0, wrong = 1;
    copy->CheckPayload(&size, &wrong);
    EXPECT_EQ(size, kPayload);
    EXPECT_EQ(wrong, 0u);
    copy->Release();
    value->Release();

    // A call too large for a frame fails by itself; the proxy goes on.
    std::vector<uint8_t> big(kCap + 1, 1), small(1000, 3);
    ULONG sum = 0;
    EXPECT_EQ(toy->Sum(big.data(), static_cast<ULONG>(big.size()), &sum), RPC_E_INVALID_DATA);
    EXPECT_EQ(toy->Sum(small.data(), static_cast<ULONG>(small.size()), &sum), S_OK);
    EXPECT_EQ(sum, 3000u);

    // The data crossed in pieces left nothing behind: the server goes with
    // its last client.
    DWORD pid = 0;
    ASSERT_EQ(toy->Pid(&pid), S_OK);
    toy->Release();
    EXPECT_TRUE(ComTest::ProcessGone(static_cast<pid_t>(pid), 10000));
    CoUninitialize();
    Com::Detail::SetFrameCapForTest(64u << 20);
    unsetenv("TOY_SERVER_FRAME_CAP");
}

TEST(ComTransportLimits, AFrameAnnouncedButNotSentCostsOnlyWhatArrived)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string endpoint = Com::Detail::ProcessEndpoint();
    ASSERT_FALSE(endpoint.empty());
    constexpr size_t kPeers = 4;
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (size_t i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<RawPeer>(endpoint));
        const uint32_t header[4] = {Com::Detail::FrameCap(), 1, 1, 0};
        ASSERT_TRUE(peers.back()->SendAll(header, sizeof header));
        ASSERT_TRUE(peers.back()->SendAll("x", 1));
    }
    ASSERT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == kPeers; }));
    EXPECT_LE(Com::Detail::IncomingFramesForTest().bytes, kPeers * (size_t{64} << 10));
    peers.clear();
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));
    EXPECT_EQ(Com::Detail::IncomingFramesForTest().bytes, 0u);
    CoUninitialize();
}

// Peers that each send most of one large frame from their own thread; their
// sends block while the receiver holds the frame back.
struct LargeFrameSenders {
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::thread> threads;
    std::vector<uint8_t> body;

    LargeFrameSenders(const std::string& endpoint, size_t count, uint32_t length, size_t sent) : body(sent, 7)
    {
        for (size_t i = 0; i < count; ++i)
            peers.push_back(std::make_unique<RawPeer>(endpoint));
        for (auto& p : peers) {
            RawPeer* peer = p.get();
            threads.emplace_back([this, peer, length] {
                const uint32_t header[4] = {length, 1, 1, 0};
                if (peer->SendAll(header, sizeof header))
                    peer->SendAll(body.data(), body.size());
            });
        }
    }
    // Ends the first n connections (all by default) from this side.
    void Close(size_t n = SIZE_MAX)
    {
        for (size_t i = 0; i < peers.size() && i < n; ++i)
            if (peers[i]->Connected())
                shutdown(peers[i]->Fd(), SHUT_RDWR);
        for (size_t i = 0; i < threads.size() && i < n; ++i)
            if (threads[i].joinable())
                threads[i].join();
        for (size_t i = 0; i < peers.size() && i < n; ++i)
            peers[i]->Close();
    }
    ~LargeFrameSenders() { Close(); }
};

TEST(ComTransportLimits, FramesBeingReceivedShareOneBudgetAndGiveItBackWhenTheirConnectionEnds)
{
    constexpr uint32_t kCap = 8u << 20;
    constexpr size_t kBudget = size_t{20} << 20;
    constexpr size_t kPeers = 6;
    ComTest::PrepareEnvironment();
    Com::Detail::SetFrameCapForTest(kCap);
    Com::Detail::SetFrameBudgetForTest(kBudget, 60000);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string endpoint = Com::Detail::ProcessEndpoint();
    ASSERT_FALSE(endpoint.empty());
    // All senders are this process: one peer, whose share is half of what
    // lies outside the small frames' reserve of an eighth.
    constexpr size_t kShare = kBudget * 7 / 16;
    {
        // Six frames that would hold 48 MiB without the budget.
        LargeFrameSenders senders(endpoint, kPeers, kCap, kCap - (1u << 20));
        ASSERT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == kPeers; }));
        ASSERT_TRUE(ComTest::Eventually([] { return Com::Detail::PeakFrameBytesForTest() > kShare - kCap / 4; }));
        // Small calls are not held back by large frames waiting.
        RawPeer small(endpoint);
        EXPECT_TRUE(Served(small));
        // Ending connections gives their share to the frames that wait.
        senders.Close(2);
        EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == kPeers - 2; }));
        senders.Close();
    }
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));
    EXPECT_EQ(Com::Detail::IncomingFramesForTest().bytes, 0u);
    // Small frames are never held back: the small call above may come on top.
    EXPECT_LE(Com::Detail::PeakFrameBytesForTest(), kShare + (size_t{64} << 10));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak of the frames being received: %zu bytes; peak resident size of the process: %ld KiB\n",
                Com::Detail::PeakFrameBytesForTest(), usage.ru_maxrss);

    // A frame that cannot get its share in time ends its connection.
    Com::Detail::SetFrameBudgetForTest(size_t{1} << 20, 300);
    {
        LargeFrameSenders waiting(endpoint, 1, kCap, size_t{3} << 20);
        EXPECT_TRUE(waiting.peers[0]->ClosedByPeer());
    }
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));
    EXPECT_EQ(Com::Detail::IncomingFramesForTest().bytes, 0u);
    EXPECT_LE(Com::Detail::PeakFrameBytesForTest(), size_t{1} << 20);

    Com::Detail::SetFrameBudgetForTest(size_t{256} << 20, 10000);
    Com::Detail::SetFrameCapForTest(64u << 20);
    CoUninitialize();
}

// Another process of this user that opens `connections` connections to
// endpoint and on each sends the header of a frame of `length` bytes and
// `sent` bytes of it, then holds them until it is killed. The child makes
// only system calls: this process has threads.
pid_t HoldFramesFromAnotherProcess(const std::string& endpoint, int connections, uint32_t length, size_t sent)
{
    constexpr int kMost = 16;
    if (connections > kMost)
        return -1;
    std::vector<uint8_t> body(sent, 7);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", endpoint.c_str());
    const uint32_t header[4] = {length, 1, 1, 0};
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    int fds[kMost];
    size_t done[kMost];
    for (int i = 0; i < connections; ++i) {
        fds[i] = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fds[i] < 0 || connect(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            send(fds[i], header, sizeof header, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof header))
            _exit(1);
        fcntl(fds[i], F_SETFL, O_NONBLOCK);
        done[i] = 0;
    }
    for (;;) {
        pollfd p[kMost];
        int open = 0;
        for (int i = 0; i < connections; ++i)
            if (done[i] < sent)
                p[open++] = pollfd{fds[i], POLLOUT, 0};
        if (open == 0)
            break;
        poll(p, open, 100);
        for (int k = 0; k < open; ++k) {
            for (int i = 0; i < connections; ++i) {
                if (fds[i] != p[k].fd || (p[k].revents & POLLOUT) == 0)
                    continue;
                const ssize_t w = send(fds[i], body.data() + done[i], sent - done[i], MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0)
                    done[i] += static_cast<size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    done[i] = sent; // the server ended it
            }
        }
    }
    for (;;)
        pause();
}

void EndProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// A complete request of `bytes` arguments to an object that does not exist:
// the answer comes once the server has read the whole frame.
HRESULT CallWithArguments(RawPeer& peer, size_t bytes)
{
    timeval tv{5, 0};
    setsockopt(peer.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Com::Wire args;
    std::vector<uint8_t> payload(bytes, 5);
    args.PutBytes(payload.data(), payload.size());
    return peer.Call(0x7777, IID_IUnknown, 3, args);
}

// This process's endpoint under a frame cap and a budget whose frames wait
// at most waitMs for it.
std::string EndpointWithLimits(uint32_t cap, size_t budget, int waitMs)
{
    ComTest::PrepareEnvironment();
    Com::Detail::SetFrameCapForTest(cap);
    Com::Detail::SetFrameBudgetForTest(budget, waitMs);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    return Com::Detail::ProcessEndpoint();
}

// Once the senders are gone: no frame is left holding any of the budget;
// then the transport's own limits again.
void ExpectFramesGoneAndRestoreLimits()
{
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));
    EXPECT_EQ(Com::Detail::IncomingFramesForTest().bytes, 0u);
    Com::Detail::SetFrameBudgetForTest(size_t{256} << 20, 10000);
    Com::Detail::SetFrameCapForTest(64u << 20);
    CoUninitialize();
}

TEST(ComTransportLimits, APeerHoldingLargeFramesWaitsAloneAndSmallFramesKeepTheirReserve)
{
    constexpr uint32_t kCap = 8u << 20;
    constexpr size_t kBudget = size_t{16} << 20;
    // A long wait: what the held frames starve fails by the client's read
    // timeout (5 s), not by the budget's.
    const std::string endpoint = EndpointWithLimits(kCap, kBudget, 60000);
    ASSERT_FALSE(endpoint.empty());

    // Four connections of one process that would hold the whole budget (each
    // frame's buffer asks for twice the 4 MiB that came): its share stops it.
    const pid_t first = HoldFramesFromAnotherProcess(endpoint, 4, kCap, size_t{4} << 20);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(ComTest::Eventually([] {
        const auto in = Com::Detail::IncomingFramesForTest();
        return in.frames == 4 && in.bytes >= (size_t{6} << 20);
    }));
    {
        // Another client's large call and its small one get through at once.
        RawPeer client(endpoint);
        EXPECT_EQ(CallWithArguments(client, size_t{4} << 20), CO_E_OBJNOTCONNECTED);
        EXPECT_EQ(CallWithArguments(client, size_t{512} << 10), CO_E_OBJNOTCONNECTED);
    }

    // A second such process takes what is left outside the reserve; a small
    // call still gets through.
    const pid_t second = HoldFramesFromAnotherProcess(endpoint, 4, kCap, size_t{4} << 20);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(ComTest::Eventually([] {
        const auto in = Com::Detail::IncomingFramesForTest();
        return in.frames == 8 && in.bytes >= (size_t{12} << 20);
    }));
    {
        RawPeer client(endpoint);
        EXPECT_EQ(CallWithArguments(client, size_t{900} << 10), CO_E_OBJNOTCONNECTED);
    }
    EXPECT_LE(Com::Detail::PeakFrameBytesForTest(), kBudget);

    EndProcess(first);
    EndProcess(second);
    ExpectFramesGoneAndRestoreLimits();
}

// The edges of a process's share (budget 16 MiB, cap 8 MiB: a share of
// 8 MiB, small frames 1 MiB more). This process holding its whole share in
// one large frame still gets a call of 900 KiB through. A process whose
// frames would grow past its share waits alone and never ends another's frame,
// even one that has sat on its bytes long enough to be ended for a process
// within its share.
TEST(ComTransportLimits, AProcessAtItsShareStillCallsAndOneOverItEndsNoOneElsesFrame)
{
    constexpr uint32_t kCap = 8u << 20;
    constexpr size_t kBudget = size_t{16} << 20;
    constexpr size_t kShare = size_t{8} << 20;
    const std::string endpoint = EndpointWithLimits(kCap, kBudget, 60000);
    ASSERT_FALSE(endpoint.empty());
    {
        // 5 MiB of a frame of the cap: its buffer has doubled to the cap.
        LargeFrameSenders own(endpoint, 1, kCap, size_t{5} << 20);
        ASSERT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().bytes == kShare; }));
        RawPeer client(endpoint);
        EXPECT_EQ(CallWithArguments(client, size_t{900} << 10), CO_E_OBJNOTCONNECTED);
    }
    ASSERT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));

    Com::Detail::SetFrameBudgetForTest(kBudget, 1500);
    constexpr uint32_t kHeld = 6u << 20;
    const pid_t holder = HoldFramesFromAnotherProcess(endpoint, 1, kHeld, kHeld - (size_t{32} << 10));
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().bytes == kHeld; }));
    // Past the time an honest sender needs for what it was granted.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Three frames of 4 MiB from a second process: two of them would fill its
    // share and the budget outside the reserve, so what the third asks for
    // takes the process past its share.
    constexpr uint32_t kFrame = 4u << 20;
    const pid_t greedy = HoldFramesFromAnotherProcess(endpoint, 3, kFrame, kFrame - (size_t{32} << 10));
    ASSERT_GT(greedy, 0);
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 4; }));
    // Its frames that waited end at their deadline; those that got all of
    // theirs stay, and so does the held frame, whole.
    const auto heldStays = [] {
        const auto in = Com::Detail::IncomingFramesForTest();
        return in.frames >= 2 && in.frames <= 3 && in.bytes == kHeld + (in.frames - 1) * kFrame;
    };
    EXPECT_TRUE(ComTest::Eventually(heldStays)) << Com::Detail::IncomingFramesForTest().frames << " frames, "
                                                << Com::Detail::IncomingFramesForTest().bytes << " bytes";
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(heldStays()) << Com::Detail::IncomingFramesForTest().frames << " frames, "
                             << Com::Detail::IncomingFramesForTest().bytes << " bytes";
    EXPECT_LE(Com::Detail::PeakFrameBytesForTest(), kBudget);

    EndProcess(greedy);
    EndProcess(holder);
    ExpectFramesGoneAndRestoreLimits();
}

// Processes of this user that together hold half-sent frames filling the
// whole budget, each within its share: half of them large frames filling
// what lies outside the reserve, half of them frames within the reserve
// filling it. Another client's calls are served all the same, however many
// they are, and what is ended to make room leaves nothing behind.
TEST(ComTransportLimits, ProcessesThatTogetherHoldTheBudgetWaitAloneWhateverTheirNumber)
{
    constexpr uint32_t kCap = 8u << 20;
    constexpr size_t kBudget = size_t{16} << 20;
    constexpr size_t kReserve = kBudget / 8;
    ComTest::PrepareEnvironment();
    Com::Detail::SetFrameCapForTest(kCap);
    Com::Detail::SetFrameBudgetForTest(kBudget, 3000);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string endpoint = Com::Detail::ProcessEndpoint();
    ASSERT_FALSE(endpoint.empty());
    const size_t connectionsBefore = Com::Detail::IncomingConnectionsForTest();

    for (const int processes : {2, 3, 6}) {
        SCOPED_TRACE(processes);
        std::vector<pid_t> holders;
        size_t held = 0;
        // The large frames first: a frame within the reserve is also let
        // into the rest of the budget, and would leave less for them.
        for (const size_t part : {(kBudget - kReserve) / processes, kReserve / processes})
            for (int k = 0; k < processes; ++k) {
                const uint32_t length = static_cast<uint32_t>(part);
                holders.push_back(HoldFramesFromAnotherProcess(endpoint, 1, length, length - (size_t{32} << 10)));
                ASSERT_GT(holders.back(), 0);
                held += length;
                EXPECT_TRUE(ComTest::Eventually([&] {
                    const auto in = Com::Detail::IncomingFramesForTest();
                    return in.frames == holders.size() && in.bytes == held;
                })) << Com::Detail::IncomingFramesForTest().bytes << " of " << held;
            }
        EXPECT_LT(kBudget - held, size_t{64} << 10); // nothing left for a frame of over 64 KiB

        // A large call and one within the reserve, as a client's.
        for (const size_t bytes : {size_t{4} << 20, size_t{900} << 10}) {
            RawPeer client(endpoint);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(CallWithArguments(client, bytes), CO_E_OBJNOTCONNECTED) << bytes;
            std::printf("%d processes holding the budget: a call of %zu bytes answered in %.3f s\n", processes, bytes,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        EXPECT_LE(Com::Detail::PeakFrameBytesForTest(), kBudget);

        for (const pid_t pid : holders)
            EndProcess(pid);
        EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));
        EXPECT_EQ(Com::Detail::IncomingFramesForTest().bytes, 0u);
        EXPECT_TRUE(ComTest::Eventually(
            [&] { return Com::Detail::IncomingConnectionsForTest() == connectionsBefore; }));
    }

    // A process whose frames would grow past its share waits alone: a
    // client's call gets through meanwhile, and the frames that waited past
    // their time end their connections and leave nothing behind; those that
    // got all of theirs stay.
    constexpr uint32_t kFrame = 4u << 20;
    const pid_t greedy = HoldFramesFromAnotherProcess(endpoint, 3, kFrame, kFrame - (size_t{32} << 10));
    ASSERT_GT(greedy, 0);
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().bytes >= kFrame; }));
    {
        RawPeer client(endpoint);
        EXPECT_EQ(CallWithArguments(client, size_t{4} << 20), CO_E_OBJNOTCONNECTED);
    }
    EXPECT_TRUE(ComTest::Eventually([&] {
        const auto in = Com::Detail::IncomingFramesForTest();
        return in.frames >= 1 && in.frames <= 2 && in.bytes == in.frames * kFrame &&
               Com::Detail::IncomingConnectionsForTest() == connectionsBefore + in.frames;
    })) << Com::Detail::IncomingFramesForTest().frames << " frames";
    EndProcess(greedy);
    EXPECT_TRUE(ComTest::Eventually([] { return Com::Detail::IncomingFramesForTest().frames == 0; }));
    EXPECT_TRUE(
        ComTest::Eventually([&] { return Com::Detail::IncomingConnectionsForTest() == connectionsBefore; }));

    Com::Detail::SetFrameBudgetForTest(size_t{256} << 20, 10000);
    Com::Detail::SetFrameCapForTest(64u << 20);
    CoUninitialize();
}

TEST(ComTransportLimits, ConnectionsOverTheCapAreTurnedAwayUntilOneCloses)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string endpoint = Com::Detail::ProcessEndpoint();
    ASSERT_FALSE(endpoint.empty());
    constexpr size_t kCap = 6;
    Com::Detail::SetConnectionCapForTest(kCap);
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (size_t i = 0; i < kCap; ++i) {
        idle.push_back(std::make_unique<RawPeer>(endpoint));
        ASSERT_TRUE(Served(*idle.back())); // each one taken in before the next
    }
    RawPeer over(endpoint);
    EXPECT_TRUE(over.ClosedByPeer());
    idle.pop_back();
    EXPECT_TRUE(ComTest::Eventually([&] {
        RawPeer again(endpoint);
        return Served(again);
    }));
    Com::Detail::SetConnectionCapForTest(512);
    CoUninitialize();
}

TEST(ComTransportLimits, AServerOutOfDescriptorsTurnsClientsAwayAndServesAgainLater)
{
    ComTest::PrepareEnvironment();
    setenv("TOY_SERVER_FD_LIMIT", "48", 1);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, 400u);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = ComTest::Activate();
    ASSERT_NE(toy, nullptr);
    const std::string classSocket = ComTest::ToyClassSocket();

    // Many more connections than the server has descriptors for.
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(std::make_unique<RawPeer>(classSocket));
    size_t turnedAway = 0;
    for (auto& p : idle)
        turnedAway += p->Connected() && !Served(*p);
    EXPECT_GT(turnedAway, 0u) << "the descriptors ran out";
    idle.clear();

    // With its descriptors back it takes new clients again, and its old
    // ones never noticed.
    EXPECT_TRUE(ComTest::Eventually([&] {
        RawPeer again(classSocket);
        return Served(again);
    }));
    LONG sum = 0;
    EXPECT_EQ(toy->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    toy->Release();
    CoUninitialize();
    unsetenv("TOY_SERVER_FD_LIMIT");
}

} // namespace
