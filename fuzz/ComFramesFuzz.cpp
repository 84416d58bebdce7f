// The frame decoder of the local transport: what a peer process sends over
// its socket. The input is the byte stream a peer sends before it hangs up;
// it is served as an accepted connection is, and the replies are read until
// the connection ends. This process exports one object (the class object of
// the by-value class, object id 1 at first) and registers that class for
// other processes, so requests, claims, releases and activations reach real
// objects.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCom.h"
#include "platform/com/Internal.h"

namespace {

fuzz::ByValueFactory* g_factory = nullptr;
uint64_t g_oid = 0;

// Exports the class object (again, when a peer released it for good) and
// gives it references enough that one input cannot use them up.
void KeepExported()
{
    if (g_oid && Com::Detail::FindStub(g_oid)) {
        Com::Detail::AddStubRefs(g_oid, uint64_t(1) << 36);
        return;
    }
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(CoMarshalInterface(stream, IID_IClassFactory, g_factory, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL)))
        fuzz::Broken("cannot export the class object");
    std::vector<uint8_t> bytes;
    Com::Detail::StreamBytes(stream, &bytes);
    stream->Release();
    // magic, kind, interface, token, endpoint length and text, apartment, id
    uint16_t length;
    std::memcpy(&length, bytes.data() + 29, 2);
    std::memcpy(&g_oid, bytes.data() + 31 + length + 4, 8);
    Com::Detail::AddStubRefs(g_oid, uint64_t(1) << 36);
}

size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The connection's reader and the calls it dispatched run on threads of
// their own; what they hold is let go only when they end, so an input is over
// (and its leaks can be counted) when the process is back to its threads.
void WaitForThreads(size_t baseline)
{
    for (int i = 0; i < 50000 && ThreadCount() > baseline; ++i)
        usleep(200);
}

bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The multithreaded apartment: calls to the exported object run on
    // threads of their own, while this thread waits for the replies.
    fuzz::StartComProcess(COINIT_MULTITHREADED);
    g_factory = fuzz::RegisterByValueClass(&fuzz::MakePlainByValue, true);
    // Frames may be as long as 1 MiB here, so that long announced lengths
    // cost no time.
    Com::Detail::SetFrameCapForTest(1u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KeepExported();
    const size_t threads = ThreadCount();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        fuzz::Broken("no socket pair");
    Com::Detail::ServeConnection(fds[1]);
    WriteAll(fds[0], data, size);
    shutdown(fds[0], SHUT_WR);
    // The connection shuts its socket down when it ends; until then it may
    // reply.
    uint8_t sink[4096];
    for (;;) {
        const ssize_t r = recv(fds[0], sink, sizeof sink, 0);
        if (r == 0 || (r < 0 && errno != EINTR))
            break;
    }
    close(fds[0]);
    WaitForThreads(threads);
    return 0;
}
