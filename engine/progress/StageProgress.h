// The progress item of one stage of a task run, as the engine sees it. The
// computation server's items send positions (0 to 500 per stage) to the
// client's progress sink; the engine only asks whether a report is due,
// reports and learns whether the user wants to stop.
#pragma once

#include <cstdint>

#include "engine/spline/EngineExceptions.h"
#include "platform/win/WinTypes.h"

// The position `share` of the way from lo to hi, formed as
// lo (1 - share) + hi share. Every split of a progress range is made
// through it, so a split gives the same bits wherever it is made: the fit of
// a stage ends where its sampling starts, a solve's tree passes end where its
// back substitution starts.
constexpr double ProgressPoint(double lo, double hi, double share) noexcept
{
    return lo * (1.0 - share) + hi * share;
}

// The share of a solve's range that its factorisation takes, the rest going
// to the back substitution; the same for a re-solve after the active rows
// changed.
constexpr double kSolveFactorShare = 0.95;
constexpr double kResolveFactorShare = 0.9;
// The share of a stage's range that its fit takes, the rest going to the
// sampling of its nodes.
constexpr double kStageFitShare = 0.98;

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

// Reports the position when a report is due; EAborted when the user asks to
// stop.
inline void ReportOrStop(StageProgress& progress, double position)
{
    if (progress.IsDue() && progress.Report(position))
        throw GTSR::Exeptions::EAborted();
}
