// Holds one job-control server for a benchmark script: it asks for the
// job-control object (starting the server when none runs), prints its own
// process id, and lets go when its standard input closes. While it holds the
// object, the jobs of other clients all run in that one server process, as
// they do for a program with several workspaces open.
#include <cstdio>
#include <unistd.h>

#include "interfaces/JobInterfaces.h"
#include "platform/com/Com.h"

int main()
{
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) < 0) {
        std::fprintf(stderr, "server_hold: no apartment\n");
        return 1;
    }
    RegisterJobControlInterfaces();
    IUnknown* control = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_SERVER, IID_IRemoteJobControl,
                                        reinterpret_cast<void**>(&control));
    if (hr < 0 || !control) {
        std::fprintf(stderr, "server_hold: no job-control server (0x%08x)\n", unsigned(hr));
        CoUninitialize();
        return 1;
    }
    std::printf("%d\n", int(getpid()));
    std::fflush(stdout);
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    control->Release();
    CoUninitialize();
    return 0;
}
