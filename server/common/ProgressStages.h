// The stage holders of a task run. A run declares its stages (their names) to
// the job server's progress sink under the title "Calculate" and then hands one item
// per stage to the engine, which asks the item whether a report is due (one
// per 500 ms of the tick count), reports positions from 0 to 500 and learns
// from the answer whether the job is to stop.
//
// Items are used only on the thread that runs the task.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Strings.h"
#include "engine/progress/StageProgress.h"
#include "interfaces/ComInterfaces.h"

// The reporting interval of every stage item, in milliseconds.
constexpr uint32_t kStageReportInterval = 500;
// The interval the items of a run use: kStageReportInterval, or the
// milliseconds in TESSARO_STAGE_REPORT_MS when that is set (tests, whose runs
// end long before 500 ms, use it to see reports inside the stages).
uint32_t StageReportInterval() noexcept;
// The position that closes a stage.
constexpr double kStageFullScale = 500.0;

// The due rule on a 32-bit tick count that wraps: due once strictly more than
// `interval` has passed since `last`, which then becomes `now`.
bool TickIntervalDue(DWORD& last, DWORD now, uint32_t interval) noexcept;

class StageProgressList;

// One stage of a StageProgressList; its stage number is its index there.
class StageProgressItem final : public StageProgress {
public:
    StageProgressItem(StageProgressList& owner, const WCHAR* name, uint16_t stage, double scale);

    bool IsDue() override;
    // Without a sink the answer is always "go on". A failing sink is thrown as
    // KVS::Exception with its code.
    bool Report(double position) override;
    uint32_t Interval() override { return interval_; }

    const KVS::SharedString& Name() const noexcept { return name_; }
    uint16_t StageNumber() const noexcept { return stage_; }
    // The position that closes the stage. It stays with the run: the sink
    // hears only the names.
    double Scale() const noexcept { return scale_; }

private:
    StageProgressList* owner_;
    KVS::SharedString name_;
    double scale_;
    DWORD last_;
    uint32_t interval_;
    uint16_t stage_;
};

// The stages of the 2D field runs: "Relief stage", then one "Attrib stage"
// per attribute property. The items exist whether or not there is a sink;
// only a sink hears of them.
class StageProgressList {
public:
    // propertyCount: deterministic plus stochastic properties. A negative
    // count is KVS::ERange; more stages than a 16-bit stage number can name is
    // KVS::EOverflow; a sink that refuses the stages is thrown with its code.
    StageProgressList(IJobProgress* sink, int32_t propertyCount);
    ~StageProgressList();
    StageProgressList(const StageProgressList&) = delete;
    StageProgressList& operator=(const StageProgressList&) = delete;

    int32_t StageCount() const noexcept { return stages_.count; }
    // KVS::ERange outside 0 .. StageCount() - 1.
    StageProgressItem& Stage(int32_t k) const;
    IJobProgress* Sink() const noexcept { return sink_; }

private:
    void Destroy() noexcept;

    IJobProgress* sink_;
    KVS::DynArray<StageProgressItem> stages_;
};

// The one stage "Stage 0" of the 3D field, package and process runs.
class SingleStageProgress final : public StageProgress {
public:
    // The sink may be null: nothing is declared and reports answer "go on".
    explicit SingleStageProgress(IJobProgress* sink);
    ~SingleStageProgress();
    SingleStageProgress(const SingleStageProgress&) = delete;
    SingleStageProgress& operator=(const SingleStageProgress&) = delete;

    bool IsDue() override;
    bool Report(double position) override;
    uint32_t Interval() override { return interval_; }
    // The single stage has no scale of its own.
    double Scale() const noexcept { return 0.0; }

private:
    DWORD last_;
    uint32_t interval_;
    IJobProgress* sink_;
};
