// tessaro_e2e_client: one client of the job-control server, as its own
// process. It creates a fake job in process, hands it to a `RemoteJobControl`
// and logs what it hears, one line a report, each with the monotonic clock in
// nanoseconds (shared by all processes of the machine):
//   start <t>                          before RunJob
//   queue <state> <position> <priority> <t>
//   begin <t>                          the job's stages begin: it runs
//   progress <stage> <position> <t>
//   end <t> <HRESULT as 0x%08X> <outcome id, or none>
// Usage: tessaro_e2e_client <log> <id> <steps> <step ms> <fail code> <priority>
//        <go|abandon> [gate file]
// Exits with the HRESULT of RunJob (its low byte is what a parent sees).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/RemoteJobControl.h"
#include "e2e/fakejob/FakeJob.h"

namespace {

bool g_ended = false;

long long Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

class Callback final : public IJobCallback {
public:
    Callback(FILE* log, bool abandon) : log_(log), abandon_(abandon) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (riid == IID_IUnknown || riid == IID_IJobCallback) {
            *ppv = static_cast<IJobCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // On the stack of main, which outlives every call.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT BeginStages(const WCHAR*, int16_t, const WCHAR**) override
    {
        std::fprintf(log_, "begin %lld\n", Now());
        return S_OK;
    }
    HRESULT Progress(int16_t stage, double position, int* command) override
    {
        if (!command)
            return E_POINTER;
        std::fprintf(log_, "progress %d %g %lld\n", int(stage), position, Now());
        *command = abandon_ ? kJobAbandon : kJobGoOn;
        return S_OK;
    }
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        if (!command)
            return E_POINTER;
        std::fprintf(log_, "queue %d %d %d %lld\n", state, position, priority, Now());
        *command = kJobGoOn;
        return S_OK;
    }
    HRESULT Reserved6() override { return S_OK; }

private:
    FILE* log_;
    bool abandon_;
};

bool ParseInt(const char* text, long long low, long long high, long long* out)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (!*text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

HRESULT RunClient(int argc, char** argv, FILE* log)
{
    long long id = 0, steps = 0, stepMs = 0, fail = 0, priority = 0;
    if (!ParseInt(argv[2], INT32_MIN, INT32_MAX, &id) || !ParseInt(argv[3], 0, 100000, &steps) ||
        !ParseInt(argv[4], 0, 10000, &stepMs) || !ParseInt(argv[5], 0, UINT32_MAX, &fail) ||
        !ParseInt(argv[6], INT16_MIN, INT16_MAX, &priority))
        return E_INVALIDARG;
    const bool abandon = std::strcmp(argv[7], "abandon") == 0;
    if (!abandon && std::strcmp(argv[7], "go") != 0)
        return E_INVALIDARG;
    const char* gate = argc > 8 ? argv[8] : "";

    IE2EFakeJob* job = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_E2EFakeJob, nullptr, CLSCTX_INPROC_SERVER, IID_IE2EFakeJob,
                                  reinterpret_cast<void**>(&job));
    if (FAILED(hr))
        return hr;
    hr = job->SetParameters(int32_t(id), int32_t(steps), int32_t(stepMs), HRESULT(uint32_t(fail)), gate);
    IRemoteJobControl* control = nullptr;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_RemoteJobControl, nullptr, CLSCTX_SERVER, IID_IRemoteJobControl,
                              reinterpret_cast<void**>(&control));
    if (FAILED(hr)) {
        job->Release();
        return hr;
    }
    Callback callback(log, abandon);
    IUnknown* outcome = nullptr;
    std::fprintf(log, "start %lld\n", Now());
    hr = control->RunJob(job, u"e2e", nullptr, int16_t(priority), &callback, &outcome);
    std::string got = "none";
    if (outcome) {
        IE2EFakeOutcome* fake = nullptr;
        int32_t outcomeId = 0;
        if (SUCCEEDED(outcome->QueryInterface(IID_IE2EFakeOutcome, reinterpret_cast<void**>(&fake)))) {
            if (SUCCEEDED(fake->GetId(&outcomeId)))
                got = std::to_string(outcomeId);
            fake->Release();
        }
        outcome->Release();
    }
    std::fprintf(log, "end %lld 0x%08X %s\n", Now(), unsigned(hr), got.c_str());
    g_ended = true;
    control->Release();
    job->Release();
    return hr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 8 || argc > 9) {
        std::fputs("usage: tessaro_e2e_client <log> <id> <steps> <step ms> <fail code> <priority> <go|abandon> "
                   "[gate file]\n",
                   stderr);
        return 2;
    }
    FILE* log = std::fopen(argv[1], "a");
    if (!log)
        return 2;
    // Line by line: the test reads the log while the client runs.
    setvbuf(log, nullptr, _IOLBF, 0);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) {
        RegisterJobControlInterfaces();
        hr = RunClient(argc, argv, log);
        CoUninitialize();
    }
    // A client that failed before its job was handed over says so too.
    if (!g_ended)
        std::fprintf(log, "end %lld 0x%08X none\n", Now(), unsigned(hr));
    std::fclose(log);
    return int(hr);
}
