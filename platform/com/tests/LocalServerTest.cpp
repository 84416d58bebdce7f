#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/com/Internal.h"
#include "platform/com/tests/ComTestSupport.h"

extern char** environ;

namespace {

using ComTest::Activate;
using ComTest::ProcessGone;
using ComTest::RawConnect;

int Starts(const std::string& dir)
{
    std::ifstream f(dir + "/starts.log");
    int n = 0;
    std::string line;
    while (std::getline(f, line))
        ++n;
    return n;
}

TEST(ComLocalServer, OneServerForTwoClientsCallsCallbacksAndValuesThenItExits)
{
    const std::string dir = ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* second = nullptr;
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        second = Activate();
        CoUninitialize();
    });
    IToy* toy = Activate();
    other.join();
    ASSERT_NE(toy, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Starts(dir), 1);
    DWORD pid1 = 0, pid2 = 0;
    EXPECT_EQ(toy->Pid(&pid1), S_OK);
    EXPECT_EQ(second->Pid(&pid2), S_OK);
    EXPECT_EQ(pid1, pid2);
    EXPECT_NE(pid1, static_cast<DWORD>(getpid()));

    // Two callbacks from the server while this thread waits in the call.
    ComTest::Callback cb;
    LONG result = 0;
    EXPECT_EQ(toy->CallBack(&cb, &result), S_OK);
    EXPECT_EQ(result, 30);
    EXPECT_EQ(cb.threadOfLastPing.load(), GetCurrentThreadId());

    // By value there and back.
    IToyValue* v = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ToyValue, nullptr, CLSCTX_INPROC_SERVER, IID_IToyValue,
                               reinterpret_cast<void**>(&v)),
              S_OK);
    v->Set(7);
    IToyValue* back = nullptr;
    ASSERT_EQ(toy->Reflect(v, &back), S_OK);
    LONG got = 0;
    back->Get(&got);
    EXPECT_EQ(got, 1007);
    v->Get(&got);
    EXPECT_EQ(got, 7); // the original never left
    back->Release();
    v->Release();

    // A stream pulled across in 64 KB reads.
    ISequentialStream* s = nullptr;
    ASSERT_EQ(toy->OpenStream(300000, &s), S_OK);
    std::vector<uint8_t> buf(65536);
    size_t total = 0;
    bool pattern = true;
    for (;;) {
        ULONG n = 0;
        ASSERT_TRUE(SUCCEEDED(s->Read(buf.data(), 65536, &n)));
        for (ULONG i = 0; i < n; ++i)
            pattern = pattern && buf[i] == static_cast<uint8_t>(((total + i) * 7) & 0xFF);
        total += n;
        if (n < 65536)
            break;
    }
    EXPECT_EQ(total, 300000u);
    EXPECT_TRUE(pattern);
    s->Release();

    // The server released its callback proxy (the release arrives as queued work).
    MSG m;
    for (int i = 0; i < 2000 && cb.refs.load() != 1; ++i) {
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    EXPECT_EQ(cb.refs.load(), 1u);
    second->Release();
    toy->Release();
    EXPECT_TRUE(ProcessGone(static_cast<pid_t>(pid1), 10000)); // its last client went
    CoUninitialize();
}

TEST(ComLocalServer, AStreamPulledAcrossAsksForItsNextPieceBeforeTheCallerNeedsIt)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = Activate();
    ASSERT_NE(toy, nullptr);
    auto served = [toy] {
        ULONG n = 0;
        EXPECT_EQ(toy->StreamServed(&n), S_OK);
        return n;
    };
    constexpr ULONG kPiece = 65536;
    constexpr ULONG kSize = 5 * (1u << 20) + 4321;
    std::vector<uint8_t> buf(kPiece);

    ISequentialStream* s = nullptr;
    ASSERT_EQ(toy->OpenStream(kSize, &s), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Read(buf.data(), kPiece, &n), S_OK);
    ASSERT_EQ(n, kPiece);
    // The server runs its calls in the order they came: the two pieces asked
    // for after the first one (each twice the one before) were served before
    // this question.
    EXPECT_EQ(served(), kPiece + 2 * kPiece + 4 * kPiece);
    // Written now, the byte would land behind bytes on their way here.
    const uint8_t one = 1;
    EXPECT_EQ(s->Write(&one, 1, nullptr), E_UNEXPECTED);
    size_t total = n;
    bool pattern = true;
    for (ULONG i = 0; i < n; ++i)
        pattern = pattern && buf[i] == static_cast<uint8_t>((i * 7) & 0xFF);
    for (;;) {
        ASSERT_TRUE(SUCCEEDED(s->Read(buf.data(), kPiece, &n)));
        for (ULONG i = 0; i < n; ++i)
            pattern = pattern && buf[i] == static_cast<uint8_t>(((total + i) * 7) & 0xFF);
        total += n;
        if (n < kPiece)
            break;
    }
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(pattern);
    EXPECT_EQ(served(), kSize) << "nothing was asked for past the end";
    s->Release();

    // A stream let go with pieces on their way: each is served or not (the
    // release may overtake them), their replies are dropped, and the
    // connection serves on.
    ASSERT_EQ(toy->OpenStream(kSize, &s), S_OK);
    ASSERT_EQ(s->Read(buf.data(), kPiece, &n), S_OK);
    s->Release();
    LONG sum = 0;
    EXPECT_EQ(toy->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    const ULONG after = served() - kSize;
    EXPECT_TRUE(after == kPiece || after == 3 * kPiece || after == 7 * kPiece) << after;

    // Once written to (the toy refuses writes), the proxy reads exactly what is asked.
    ASSERT_EQ(toy->OpenStream(kSize, &s), S_OK);
    EXPECT_EQ(s->Write(&one, 1, nullptr), STG_E_INVALIDFUNCTION);
    const ULONG start = served();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(s->Read(buf.data(), kPiece, &n), S_OK);
    EXPECT_EQ(served() - start, 3 * kPiece);
    s->Release();
    toy->Release();
    CoUninitialize();
}

TEST(ComLocalServer, KillingTheServerMidCallFailsTheCall)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = Activate();
    ASSERT_NE(toy, nullptr);
    DWORD pid = 0;
    ASSERT_EQ(toy->Pid(&pid), S_OK);
    std::thread killer([pid] {
        Sleep(100);
        kill(static_cast<pid_t>(pid), SIGKILL);
    });
    EXPECT_EQ(toy->Hang(20000), RPC_E_DISCONNECTED);
    killer.join();
    LONG sum;
    EXPECT_EQ(toy->Add(1, 1, &sum), RPC_E_DISCONNECTED);
    toy->Release();
    // A new activation starts a new server over the stale socket.
    IToy* again = Activate();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    again->Release();
    CoUninitialize();
}

TEST(ComLocalServer, KillingTheClientMidCallReleasesItsObjects)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* probe = Activate(); // to learn the server's pid
    ASSERT_NE(probe, nullptr);
    DWORD serverPid = 0;
    ASSERT_EQ(probe->Pid(&serverPid), S_OK);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string a0 = TOY_SERVER_PATH, a1 = "client", a2 = "200";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t client;
    ASSERT_EQ(posix_spawn(&client, a0.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(read(out[0], ready, 5), 5); // it holds an object now and hangs in a call
    close(out[0]);
    Sleep(50);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    probe->Release();
    // Both clients are gone, so the server's count reaches zero.
    EXPECT_TRUE(ProcessGone(static_cast<pid_t>(serverPid), 30000));
    CoUninitialize();
}

TEST(ComLocalServer, AServerThatIsStoppingIsReplacedByANewOne)
{
    const std::string dir = ComTest::PrepareEnvironment();
    setenv("TOY_SERVER_STOP_ONCE", (dir + "/stopped-once").c_str(), 1);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IToy* toy = Activate();
    ASSERT_NE(toy, nullptr);
    LONG sum = 0;
    EXPECT_EQ(toy->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(Starts(dir), 2);
    toy->Release();
    CoUninitialize();
}

TEST(ComTransport, ForeignPeersOversizedAndTruncatedFrames)
{
    ComTest::PrepareEnvironment();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string endpoint = Com::Detail::ProcessEndpoint();
    ASSERT_FALSE(endpoint.empty());
    struct Header {
        uint32_t length, type;
        uint64_t call;
    };
    char byte;
    {
        // A peer of another user is dropped before it can say anything.
        Com::Detail::SetExpectedPeerUidForTest(static_cast<int64_t>(getuid()) + 1);
        const int fd = RawConnect(endpoint);
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
        close(fd);
        // And a client will not talk to such a server.
        Com::Detail::ConnectionRef c;
        EXPECT_EQ(Com::Detail::Connect(endpoint, &c), RPC_E_ACCESS_DENIED);
        Com::Detail::SetExpectedPeerUidForTest(-1);
    }
    {
        // A frame over the cap is answered with an error, then the connection ends.
        const int fd = RawConnect(endpoint);
        Header h{Com::Detail::FrameCap() + 1, 1, 77};
        ASSERT_EQ(send(fd, &h, sizeof h, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof h));
        Header reply{};
        ASSERT_EQ(recv(fd, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
        EXPECT_EQ(reply.type, 2u);
        EXPECT_EQ(reply.call, 77u);
        int32_t hr = 0;
        ASSERT_EQ(recv(fd, &hr, 4, MSG_WAITALL), 4);
        EXPECT_EQ(hr, RPC_E_INVALID_DATA);
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
        close(fd);
    }
    {
        // A request too short to name its object gets an error reply; a
        // truncated frame just ends the connection.
        const int fd = RawConnect(endpoint);
        Header h{3, 1, 5};
        ASSERT_EQ(send(fd, &h, sizeof h, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof h));
        ASSERT_EQ(send(fd, "abc", 3, MSG_NOSIGNAL), 3);
        Header reply{};
        ASSERT_EQ(recv(fd, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
        int32_t hr = 0;
        ASSERT_EQ(recv(fd, &hr, 4, MSG_WAITALL), 4);
        EXPECT_EQ(hr, RPC_E_INVALID_DATA);
        Header cut{100, 1, 6};
        send(fd, &cut, sizeof cut, MSG_NOSIGNAL);
        send(fd, "xy", 2, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
        close(fd);
    }
    // The process still serves after all that.
    IToy* toy = Activate();
    ASSERT_NE(toy, nullptr);
    LONG sum = 0;
    EXPECT_EQ(toy->Add(20, 22, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    toy->Release();
    CoUninitialize();
}

} // namespace

namespace {

// A socket file at path left as a process that was killed leaves it: bound,
// and its listener gone (listening = false) or still there (true).
int LeaveSocket(const std::string& path, bool listening)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    if (listening) {
        EXPECT_EQ(listen(fd, 4), 0);
        return fd;
    }
    close(fd);
    return -1;
}

// The pid of a process that has been and gone.
pid_t GonePid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(ComLocalServer, AStartingProcessSweepsTheSocketsOfGoneProcessesOnly)
{
    const std::string dir = ComTest::PrepareEnvironment() + "/tessaro";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string gone = std::to_string(GonePid());
    // A live process that keeps its listener: a child that waits to be told.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t live = fork();
    if (live == 0) {
        char c;
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    const std::string alive = std::to_string(live);
    const std::string self = std::to_string(getpid());
    struct Entry {
        std::string name;
        bool listening;
        bool swept;
    };
    const std::vector<Entry> entries = {
        {"p" + gone + "-0123456789abcdef", false, true},
        {"p" + gone + "-fedcba9876543210.new" + gone, false, true},
        {"p" + alive + "-00000000000000aa", false, false},       // its process lives
        {"p" + gone + "-00000000000000bb", true, false},         // someone answers on it
        {"p" + self + "-00000000000000cc", false, false},        // this process's own pid
        {"p" + gone + "-0123456789ABCDEF", false, false},        // not the runtime's naming
        {"p" + gone + "-0123456789abcde", false, false},
        {"q" + gone + "-0123456789abcdef", false, false},
        {"p" + gone + "-0123456789abcdef.old", false, false},
    };
    std::vector<int> listeners;
    for (const Entry& e : entries)
        if (int fd = LeaveSocket(dir + "/" + e.name, e.listening); fd >= 0)
            listeners.push_back(fd);
    // A plain file of the runtime's naming is not a socket: it stays.
    const std::string plain = dir + "/p" + gone + "-00000000000000dd";
    close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const std::string endpoint = Com::Detail::ProcessEndpoint();
    ASSERT_FALSE(endpoint.empty());
    EXPECT_TRUE(Exists(endpoint));
    for (const Entry& e : entries)
        EXPECT_EQ(Exists(dir + "/" + e.name), !e.swept) << e.name;
    EXPECT_TRUE(Exists(plain));
    CoUninitialize();

    for (int fd : listeners)
        close(fd);
    close(go[0]);
    (void)!write(go[1], "x", 1);
    close(go[1]);
    waitpid(live, nullptr, 0);
}

} // namespace
