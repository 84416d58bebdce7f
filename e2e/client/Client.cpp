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
//        <go|abandon|hold-then-go[:N]|twice> [gate file]
// hold-then-go answers hold at the job's first N progress reports (1 without
// :N) and keeps answering hold at the queue reports of a held job until the
// file <log>.release exists (or the gate limit passed), so a test decides
// when the hold ends.
// twice runs the job as go does and, once it has begun, calls RunJob on the
// same job-control object again from a second thread (its own apartment) with
// a second job of id + 1000, logging
//   second <t> <HRESULT as 0x%08X> <outcome id, or none>
// or `second <t> unbegun` when the first job never began.
// Exits with the HRESULT of RunJob (its low byte is what a parent sees).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "e2e/fakejob/FakeJob.h"
#include "interfaces/JobInterfaces.h"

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
    explicit Callback(FILE* log) : log_(log) {}
    void Configure(bool abandon, long long holds, std::string release)
    {
        abandon_ = abandon;
        holds_ = holds;
        release_ = std::move(release);
    }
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
    // On the stack of main, which outlives every call: the server's release
    // of its reference can arrive after RunJob returned, as late as
    // CoUninitialize.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT BeginStages(const WCHAR*, int16_t, const WCHAR**) override
    {
        std::fprintf(log_, "begin %lld\n", Now());
        {
            std::lock_guard lock(mutex_);
            begun_ = true;
        }
        begunChanged_.notify_all();
        return S_OK;
    }
    // Whether the job began; false once the run ended without it, or when
    // the limit passed.
    bool WaitBegun(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        begunChanged_.wait_for(lock, limit, [this] { return begun_ || ended_; });
        return begun_;
    }
    void RunEnded()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        begunChanged_.notify_all();
    }
    HRESULT Progress(int16_t stage, double position, int* command) override
    {
        if (!command)
            return E_POINTER;
        std::fprintf(log_, "progress %d %g %lld\n", int(stage), position, Now());
        if (holds_ > 0) {
            --holds_;
            if (!holding_)
                heldSince_ = Now();
            holding_ = true;
            *command = kJobHold;
        } else {
            *command = abandon_ ? kJobAbandon : kJobGoOn;
        }
        return S_OK;
    }
    HRESULT QueueStatus(int state, int position, int priority, int* command) override
    {
        if (!command)
            return E_POINTER;
        std::fprintf(log_, "queue %d %d %d %lld\n", state, position, priority, Now());
        // Bounded like a gate, so a client whose test is gone still ends.
        if (holding_ && !std::ifstream(release_).good() && Now() - heldSince_ < kE2EGateLimitMs * 1000000LL) {
            *command = kJobHold;
        } else {
            holding_ = false;
            *command = kJobGoOn;
        }
        return S_OK;
    }
    HRESULT Reserved6() override { return S_OK; }

private:
    FILE* log_;
    bool abandon_ = false;
    long long holds_ = 0;
    std::string release_;
    bool holding_ = false;
    long long heldSince_ = 0;
    std::mutex mutex_;
    std::condition_variable begunChanged_;
    bool begun_ = false;
    bool ended_ = false;
};

// The outcome's id as the log shows it; releases the outcome.
std::string OutcomeText(IUnknown* outcome)
{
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
    return got;
}

// The second RunJob of the twice mode, on its own thread and apartment.
void RunSecond(IStream* stream, Callback& first, Callback& second, int32_t id, FILE* log)
{
    if (!first.WaitBegun(std::chrono::milliseconds(kE2EGateLimitMs))) {
        std::fprintf(log, "second %lld unbegun\n", Now());
        if (stream)
            stream->Release();
        return;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        std::fprintf(log, "second %lld 0x%08X none\n", Now(), unsigned(hr));
        if (stream)
            stream->Release();
        return;
    }
    IRemoteJobControl* control = nullptr;
    hr = stream ? CoGetInterfaceAndReleaseStream(stream, IID_IRemoteJobControl, reinterpret_cast<void**>(&control))
                : E_POINTER;
    IE2EFakeJob* job = nullptr;
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_E2EFakeJob, nullptr, CLSCTX_INPROC_SERVER, IID_IE2EFakeJob,
                              reinterpret_cast<void**>(&job));
    if (SUCCEEDED(hr))
        hr = job->SetParameters(id, 1, 0, S_OK, "");
    IUnknown* outcome = nullptr;
    if (SUCCEEDED(hr))
        hr = control->RunJob(job, u"e2e", nullptr, 3, &second, &outcome);
    const std::string got = OutcomeText(outcome);
    std::fprintf(log, "second %lld 0x%08X %s\n", Now(), unsigned(hr), got.c_str());
    if (job)
        job->Release();
    if (control)
        control->Release();
    CoUninitialize();
}

bool ParseInt(const char* text, long long low, long long high, long long* out)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (!*text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

HRESULT RunClient(int argc, char** argv, FILE* log, Callback& callback, Callback& second)
{
    long long id = 0, steps = 0, stepMs = 0, fail = 0, priority = 0;
    if (!ParseInt(argv[2], INT32_MIN, INT32_MAX, &id) || !ParseInt(argv[3], 0, 100000, &steps) ||
        !ParseInt(argv[4], 0, 10000, &stepMs) || !ParseInt(argv[5], 0, UINT32_MAX, &fail) ||
        !ParseInt(argv[6], INT16_MIN, INT16_MAX, &priority))
        return E_INVALIDARG;
    const bool abandon = std::strcmp(argv[7], "abandon") == 0;
    const bool twice = std::strcmp(argv[7], "twice") == 0;
    long long holds = 0;
    constexpr char kHold[] = "hold-then-go";
    if (std::strncmp(argv[7], kHold, sizeof kHold - 1) == 0) {
        const char* count = argv[7] + sizeof kHold - 1;
        holds = 1;
        if (*count && (*count != ':' || !ParseInt(count + 1, 1, 100000, &holds)))
            return E_INVALIDARG;
    } else if (!abandon && !twice && std::strcmp(argv[7], "go") != 0) {
        return E_INVALIDARG;
    }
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
    callback.Configure(abandon, holds, std::string(argv[1]) + ".release");
    std::thread other;
    if (twice) {
        IStream* stream = nullptr;
        hr = CoMarshalInterThreadInterfaceInStream(IID_IRemoteJobControl, control, &stream);
        if (SUCCEEDED(hr)) {
            try {
                other = std::thread(RunSecond, stream, std::ref(callback), std::ref(second), int32_t(id + 1000), log);
            } catch (...) {
                stream->Release();
                hr = E_OUTOFMEMORY;
            }
        }
        if (FAILED(hr)) {
            control->Release();
            job->Release();
            return hr;
        }
    }
    IUnknown* outcome = nullptr;
    std::fprintf(log, "start %lld\n", Now());
    hr = control->RunJob(job, u"e2e", nullptr, int16_t(priority), &callback, &outcome);
    const std::string got = OutcomeText(outcome);
    std::fprintf(log, "end %lld 0x%08X %s\n", Now(), unsigned(hr), got.c_str());
    callback.RunEnded();
    if (other.joinable())
        other.join();
    g_ended = true;
    control->Release();
    job->Release();
    return hr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 8 || argc > 9) {
        std::fputs("usage: tessaro_e2e_client <log> <id> <steps> <step ms> <fail code> <priority> <go|abandon|"
                   "hold-then-go[:N]|twice> [gate file]\n",
                   stderr);
        return 2;
    }
    FILE* log = std::fopen(argv[1], "a");
    if (!log)
        return 2;
    // Line by line: the test reads the log while the client runs.
    setvbuf(log, nullptr, _IOLBF, 0);
    Callback callback(log), second(log);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) {
        RegisterJobControlInterfaces();
        hr = RunClient(argc, argv, log, callback, second);
        CoUninitialize();
    }
    // A client that failed before its job was handed over says so too.
    if (!g_ended)
        std::fprintf(log, "end %lld 0x%08X none\n", Now(), unsigned(hr));
    std::fclose(log);
    return int(hr);
}
