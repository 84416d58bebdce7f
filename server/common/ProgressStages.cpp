/*
 * Carries a task run's progress to the job server's sink and the sink's stop command back to the
 * engine. Both holders declare their stage names through BeginStages while they are constructed,
 * so no report can precede the declaration, and they keep a reference to the sink until they are
 * destroyed. The items of a list reach the sink through their owner, so the list must outlive
 * them. Due checks share one tick rule, and reports share one call that turns a failed HRESULT
 * into an exception.
 */
#include "server/common/ProgressStages.h"

#include <cstdlib>
#include <new>

#include "base/Owned.h"
#include "platform/win/Kernel.h"

namespace {

constexpr WCHAR kTitle[] = u"Calculate";
constexpr WCHAR kReliefStage[] = u"Relief stage";
constexpr WCHAR kAttributeStage[] = u"Attrib stage";
constexpr WCHAR kSingleStage[] = u"Stage 0";

bool AskSink(IJobProgress* sink, uint16_t stage, double position)
{
    if (!sink)
        return false;
    int32_t command = 0;
    KVS::ThrowIfFailed(sink->Progress(stage, position, &command));
    return command == kJobCommandStop;
}

} // namespace

uint32_t StageReportInterval() noexcept
{
    // Unset, empty or partly numeric text such as "50ms" leaves the normal interval, because
    // parsing must end at the terminator.
    const char* text = std::getenv("TESSARO_STAGE_REPORT_MS");
    if (!text || !*text)
        return kStageReportInterval;
    char* end = nullptr;
    const unsigned long ms = std::strtoul(text, &end, 10);
    // Anything but a plain count of milliseconds keeps the normal interval.
    return *end == 0 && text[0] != '-' && ms <= 0xFFFFFFFFul ? uint32_t(ms) : kStageReportInterval;
}

bool TickIntervalDue(DWORD& last, DWORD now, uint32_t interval) noexcept
{
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x100 gives
    // 512, which is due at an interval of 500.
    const DWORD elapsed = now - last;
    if (elapsed > interval) {
        last = now;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

StageProgressItem::StageProgressItem(StageProgressList& owner, const WCHAR* name, uint16_t stage, double scale)
    : owner_(&owner), name_(name), scale_(scale), last_(GetTickCount()), interval_(StageReportInterval()),
      stage_(stage)
{
}

// A true answer restarts the interval. Counting starts when the item is built, not when its stage
// begins, so a later stage can be due at its first check.
bool StageProgressItem::IsDue()
{
    return TickIntervalDue(last_, GetTickCount(), Interval());
}

bool StageProgressItem::Report(double position)
{
    return AskSink(owner_->Sink(), stage_, position);
}

// ---------------------------------------------------------------------------

StageProgressList::StageProgressList(IJobProgress* sink, int32_t propertyCount) : sink_(sink)
{
    if (sink_)
        sink_->AddRef();
    const WCHAR** names = nullptr;
    // A constructor that throws gets no destructor call, so this guard frees the names and drops
    // the items and the sink reference.
    KVS::ScopeGuard undo([&] {
        KVS::MemFree(names);
        Destroy();
    });
    if (propertyCount < 0)
        throw KVS::ERange();
    // Stage numbers travel as 16 bits, and so does the stage count.
    if (propertyCount > 0xFFFE)
        throw KVS::EOverflow();
    // One extra for the relief stage; the largest accepted count, 0xFFFE, gives 0xFFFF stages,
    // which still fits 16 bits.
    const int32_t n = propertyCount + 1;
    // Room for every stage at once: the engine holds pointers to the items.
    stages_.items = KVS::AllocBlock<StageProgressItem>(n);
    stages_.capacity = n;
    if (sink_)
        names = KVS::AllocBlock<const WCHAR*>(n);
    for (int32_t k = 0; k < n; ++k) {
        StageProgressItem* slot = stages_.items + k;
        ::new (static_cast<void*>(slot)) StageProgressItem(*this, k == 0 ? kReliefStage : kAttributeStage,
                                                             uint16_t(k), kStageFullScale);
        // Counted only once constructed, so Destroy never runs a destructor on raw memory.
        ++stages_.count;
        if (names)
            names[k] = slot->Name().Text();
    }
    if (sink_)
        KVS::ThrowIfFailed(sink_->BeginStages(kTitle, uint16_t(n), names));
    KVS::MemFree(names);
    undo.Dismiss();
}

StageProgressList::~StageProgressList()
{
    Destroy();
}

void StageProgressList::Destroy() noexcept
{
    for (int32_t k = stages_.count; k-- > 0;)
        stages_.items[k].~StageProgressItem();
    KVS::DynArrayClear(stages_);
    if (sink_)
        sink_->Release();
    sink_ = nullptr;
}

StageProgressItem& StageProgressList::Stage(int32_t k) const
{
    if (k < 0 || k >= stages_.count)
        throw KVS::ERange();
    return stages_.items[k];
}

// ---------------------------------------------------------------------------

SingleStageProgress::SingleStageProgress(IJobProgress* sink)
    : last_(GetTickCount()), interval_(StageReportInterval()), sink_(sink)
{
    if (!sink_)
        return;
    sink_->AddRef();
    const WCHAR* names[] = {kSingleStage};
    const HRESULT hr = sink_->BeginStages(kTitle, 1, names);
    if (FAILED(hr)) {
        // The destructor will not run after this throw, so the reference is released here.
        sink_->Release();
        sink_ = nullptr;
        throw KVS::Exception(hr);
    }
}

SingleStageProgress::~SingleStageProgress()
{
    if (sink_)
        sink_->Release();
}

bool SingleStageProgress::IsDue()
{
    return TickIntervalDue(last_, GetTickCount(), interval_);
}

bool SingleStageProgress::Report(double position)
{
    return AskSink(sink_, 0, position);
}
