// A fake job for the job-control tests across processes: it does no work but
// reports progress at a chosen pace, so a test can watch the scheduler order
// several clients' jobs. It crosses to the server by value, like a real task.
#pragma once

#include <cstdint>

#include "interfaces/JobInterfaces.h"

inline constexpr CLSID CLSID_E2EFakeJob = ComIds::GuidFromText("6F1C2D7E-3B8A-4C55-9E21-0D4A7B9C1E01");
inline constexpr CLSID CLSID_E2EFakeOutcome = ComIds::GuidFromText("6F1C2D7E-3B8A-4C55-9E21-0D4A7B9C1E02");
inline constexpr IID IID_IE2EFakeJob = ComIds::GuidFromText("6F1C2D7E-3B8A-4C55-9E21-0D4A7B9C1E03");
inline constexpr IID IID_IE2EFakeOutcome = ComIds::GuidFromText("6F1C2D7E-3B8A-4C55-9E21-0D4A7B9C1E04");

// What a job's Run returns when a report answered with the stop command.
inline constexpr HRESULT kE2EJobAborted = static_cast<HRESULT>(0x852102C9u);

// The longest gate path a job carries.
inline constexpr uint32_t kE2EMaxGatePath = 255;
// How long a job waits at its gate at most, so a test that never opens it
// still ends.
inline constexpr uint32_t kE2EGateLimitMs = 20000;

// Set up in the client's process before the job is handed over.
struct IE2EFakeJob : IUnknown {
    // id: echoed by the outcome. steps reports of stepMs each, in one stage.
    // failCode: when it is a failure, Run returns it after its reports
    // instead of an outcome. gate: when not empty, the job reports position 0
    // every stepMs until a file of that name exists, then takes its steps.
    virtual HRESULT SetParameters(int32_t id, int32_t steps, int32_t stepMs, HRESULT failCode, const char* gate) = 0;

protected:
    ~IE2EFakeJob() = default;
};

struct IE2EFakeOutcome : IUnknown {
    // The job's id; -1 for the empty outcome of a job that did not run.
    virtual HRESULT GetId(int32_t* id) = 0;

protected:
    ~IE2EFakeOutcome() = default;
};
