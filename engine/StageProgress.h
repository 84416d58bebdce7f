// The progress item of one stage of a task run, as the engine sees it. The
// computation server's items send positions (0 to 500 per stage) to the
// client's progress sink; the engine only asks whether a report is due,
// reports and learns whether the user wants to stop.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

class StageProgress {
public:
    // True when at least Interval has passed since the last report (the
    // time is then taken as the new last report).
    virtual bool IsDue() = 0;
    // Sends the position; true when the user asks to cancel. A failing sink
    // is thrown as KVS::Exception with its code.
    virtual bool Report(double position) = 0;
    // Milliseconds between reports; 0xFFFFFFFF: never while waiting.
    virtual uint32_t Interval() = 0;

protected:
    ~StageProgress() = default;
};

// An item that reports nowhere and never cancels, for computations whose
// progress nobody watches.
class SilentStageProgress final : public StageProgress {
public:
    bool IsDue() override { return false; }
    bool Report(double) override { return false; }
    uint32_t Interval() override { return 0xFFFFFFFFu; }
};

// IsDue and Interval on the millisecond tick count; Report is the sink's.
class TimedStageProgress : public StageProgress {
public:
    explicit TimedStageProgress(uint32_t intervalMs) noexcept;
    bool IsDue() override;
    uint32_t Interval() override { return interval_; }

protected:
    ~TimedStageProgress() = default;

private:
    uint32_t interval_;
    DWORD last_;
};
