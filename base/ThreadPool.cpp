/*
 * Hands one task at a time to a set of workers, each with its own pair of start and done events.
 * Run publishes the task in task_, sets busy_ and signals the first k start events; a woken worker
 * runs its share, lowers busy_ and sets its done event, which Run waits for. A null task_ tells a
 * woken worker to leave, and Shutdown ends the threads that way. Failures of workers and ticks
 * meet in StoreFailure, and Run throws the last one after destroying the task. All of this state
 * belongs to a single run, so calls of Run must not overlap.
 */
#include "base/ThreadPool.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/Owned.h"

namespace {

// Bytes of stack committed at the start of each thread; without the reservation flag this is not
// the reserved size.
constexpr unsigned kWorkerStack = 65536;

HRESULT FatalCode() { return KVS::EFatal().code; }

} // namespace

// The destructor is called by hand because the memory comes from _aligned_malloc, which delete
// must not free. The ParallelTask base has to lie at the start of the object, since its address is
// what _aligned_free receives.
void DestroyParallelTask(ParallelTask* task) noexcept
{
    if (!task)
        return;
    task->~ParallelTask();
    _aligned_free(task);
}

ThreadPool::ThreadPool(int32_t requested)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int32_t n = static_cast<int32_t>(info.dwNumberOfProcessors);
    // The smaller number wins: 8 processors and a request for 3 give 3 workers, while a request of
    // 0 or less ends at the minimum of 1.
    if (requested < n)
        n = requested;
    if (n < 1)
        n = 1;
    // Run waits for every done event in one wait.
    if (n > static_cast<int32_t>(MAXIMUM_WAIT_OBJECTS))
        n = static_cast<int32_t>(MAXIMUM_WAIT_OBJECTS);

    // The destructor does not run when the constructor throws. The guard covers the four
    // allocations; each later failure path calls FreeArrays or Shutdown itself.
    KVS::ScopeGuard undo([&] { FreeArrays(); });
    KVS::Reset(threads_, n);
    KVS::Reset(startEvents_, n);
    KVS::Reset(doneEvents_, n);
    KVS::Reset(threadIds_, n);
    undo.Dismiss();
    const auto count = static_cast<size_t>(n);
    std::memset(threads_.items, 0, count * sizeof(HANDLE));
    std::memset(startEvents_.items, 0, count * sizeof(HANDLE));
    std::memset(doneEvents_.items, 0, count * sizeof(HANDLE));
    // Zero is never a thread identifier, so unused entries match no worker.
    std::memset(threadIds_.items, 0, count * sizeof(int32_t));
    count_ = n;

    // New threads start at normal priority, so the creator's own is read here and given to each
    // worker below.
    const int priority = GetThreadPriority(GetCurrentThread());
    if (priority == THREAD_PRIORITY_ERROR_RETURN) {
        FreeArrays();
        throw KVS::EThread();
    }

    bool resumed[MAXIMUM_WAIT_OBJECTS] = {};
    // Counts the slots that hold two events and a thread, the only ones Shutdown may signal, wait
    // for and close.
    int32_t built = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Auto-reset and unsignalled: one SetEvent lets exactly one wait through, so no run sees a
        // signal left from the one before.
        startEvents_.items[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        doneEvents_.items[i] = startEvents_.items[i] ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
        if (!doneEvents_.items[i]) {
            // Slot i is not yet in built, so its handles are closed here and Shutdown sees only
            // the earlier slots.
            if (startEvents_.items[i])
                CloseHandle(startEvents_.items[i]);
            startEvents_.items[i] = nullptr;
            Shutdown(built, resumed);
            throw KVS::EOutOfResource();
        }
        unsigned id = 0;
        threads_.items[i] = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, kWorkerStack, &ThreadPool::WorkerProc, this, CREATE_SUSPENDED, &id));
        if (!threads_.items[i]) {
            CloseHandle(doneEvents_.items[i]);
            CloseHandle(startEvents_.items[i]);
            startEvents_.items[i] = doneEvents_.items[i] = nullptr;
            Shutdown(built, resumed);
            throw KVS::EThread();
        }
        threadIds_.items[i] = static_cast<int32_t>(id);
        // Counted before the priority call, so that a failure there leaves this slot to Shutdown
        // as well.
        built = i + 1;
        if (!SetThreadPriority(threads_.items[i], priority)) {
            Shutdown(built, resumed);
            throw KVS::EThread();
        }
    }
    // Only now, with every identifier stored, may the workers look for theirs.
    for (int32_t i = 0; i < n; ++i) {
        // Raised before the resume, because a worker may run and leave at once, and its decrement
        // must find itself already counted.
        live_.fetch_add(1, std::memory_order_relaxed);
        if (ResumeThread(threads_.items[i]) == static_cast<DWORD>(-1)) {
            live_.fetch_sub(1, std::memory_order_relaxed);
            Shutdown(built, resumed);
            throw KVS::EThread();
        }
        resumed[i] = true;
    }
}

ThreadPool::~ThreadPool() { Shutdown(count_, nullptr); }

void ThreadPool::Shutdown(int32_t built, bool* resumed) noexcept
{
    // Null has to be in place before the start events are set, or a woken worker could take the
    // old task for a new run.
    ParallelTask* held = task_.exchange(nullptr, std::memory_order_acq_rel);
    for (int32_t i = 0; i < built; ++i)
        SetEvent(startEvents_.items[i]);

    HANDLE running[MAXIMUM_WAIT_OBJECTS];
    DWORD waiting = 0;
    for (int32_t i = 0; i < built; ++i) {
        // A suspended thread would never end. Once resumed, it finds its start event set and no
        // task, and leaves like the others.
        if (resumed && !resumed[i]) {
            live_.fetch_add(1, std::memory_order_relaxed);
            if (ResumeThread(threads_.items[i]) == static_cast<DWORD>(-1)) {
                // Never runs, so it never touches the pool; nothing to wait for.
                live_.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
        }
        running[waiting++] = threads_.items[i];
    }
    if (waiting > 0 && WaitForMultipleObjects(waiting, running, TRUE, INFINITE) != WAIT_OBJECT_0) {
        // The handles cannot be waited for; the workers still say when they
        // have left the pool for good.
        while (live_.load(std::memory_order_acquire) > 0)
            Sleep(1);
    }
    // Closed only after the workers have gone, since they wait on and set these events until their
    // loop ends.
    for (int32_t i = 0; i < built; ++i) {
        CloseHandle(doneEvents_.items[i]);
        CloseHandle(startEvents_.items[i]);
        CloseHandle(threads_.items[i]);
    }
    DestroyParallelTask(held);
    FreeArrays();
}

void ThreadPool::FreeArrays() noexcept
{
    KVS::DynArrayClear(threadIds_);
    KVS::DynArrayClear(doneEvents_);
    KVS::DynArrayClear(startEvents_);
    KVS::DynArrayClear(threads_);
}

unsigned ThreadPool::WorkerProc(void* arg)
{
    auto* pool = static_cast<ThreadPool*>(arg);
    const auto self = static_cast<int32_t>(GetCurrentThreadId());
    // INT_MAX is never below count_, so a thread that does not find its identifier skips the loop.
    int32_t i = INT_MAX;
    for (int32_t k = 0; k < pool->count_; ++k) {
        if (pool->threadIds_.items[k] == self) {
            i = k;
            break;
        }
    }
    while (i < pool->count_) {
        if (WaitForSingleObject(pool->startEvents_.items[i], INFINITE) != WAIT_OBJECT_0)
            break;
        ParallelTask* task = pool->task_.load(std::memory_order_acquire);
        if (!task)
            break;
        try {
            // Slots count from 0 and workers from 1: slot 0 runs share 1.
            task->Run(i + 1);
        } catch (...) {
            pool->StoreFailure(KVS::CurrentExceptionCode(), KVS::CurrentFailureNote());
        }
        // Lowered once the task is no longer touched and before the event is set, so Run can rely
        // on busy_ alone when its wait fails.
        pool->busy_.fetch_sub(1, std::memory_order_release);
        SetEvent(pool->doneEvents_.items[i]);
    }
    // The last touch of the pool.
    pool->live_.fetch_sub(1, std::memory_order_release);
    return 0;
}

// A throwing tick must not leave Run while workers still use the task, so its failure is stored
// and the run goes on.
void ThreadPool::GuardedTick(ParallelTask* task) noexcept
{
    try {
        task->Tick();
    } catch (...) {
        StoreFailure(KVS::CurrentExceptionCode(), KVS::CurrentFailureNote());
    }
}

// Code and note change together under the spin lock, so two workers failing at once cannot leave
// the code of one beside the note of the other.
void ThreadPool::StoreFailure(HRESULT code, const KVS::FailureNote& note) noexcept
{
    while (noteLock_.test_and_set(std::memory_order_acquire))
        Sleep(0);
    WorkerStatus.exchange(code, std::memory_order_acq_rel);
    // A worker that stops because another failed throws that code again
    // (from wherever it saw it): the note stays the failure's own.
    if (code != noteCode_ || note_.where.line() == 0)
        note_ = note;
    noteCode_ = code;
    noteLock_.clear(std::memory_order_release);
}

void ThreadPool::Run(ParallelTask* task)
{
    if (!task)
        throw KVS::EInvalidPtr();
    if (broken_) {
        DestroyParallelTask(task);
        throw KVS::EFatal();
    }
    int32_t k;
    KVS::ScopeGuard undo([&] { DestroyParallelTask(task); });
    k = task->Count();
    undo.Dismiss();
    // A Count of 10 on a pool of 4 starts workers 1 to 4 only; dividing the parts among them is
    // the task's business.
    if (k > count_)
        k = count_;
    // A task with nothing to do has not failed, whatever an earlier run left.
    WorkerStatus.exchange(0, std::memory_order_acq_rel);
    noteCode_ = 0;
    if (k <= 0) {
        DestroyParallelTask(task);
        return;
    }

    // Both stores come before the first SetEvent, since a worker may read task_ and lower busy_ as
    // soon as it wakes.
    task_.store(task, std::memory_order_release);
    busy_.store(k, std::memory_order_relaxed);
    int32_t started = 0;
    while (started < k && SetEvent(startEvents_.items[started]))
        ++started;
    if (started < k) {
        // Workers that were not woken will never lower busy_: with k = 4 and 2 started, it drops
        // by 2 here.
        busy_.fetch_sub(k - started, std::memory_order_relaxed);
        StoreFailure(FatalCode());
    }

    std::exception_ptr leaving; // a throwing TimeoutMs: rethrown once the workers are done
    if (started > 0) {
        for (;;) {
            DWORD timeout = INFINITE;
            if (!leaving) {
                try {
                    timeout = task->TimeoutMs();
                } catch (...) {
                    leaving = std::current_exception();
                    // Workers that watch the status may stop early.
                    StoreFailure(KVS::CurrentExceptionCode(), KVS::CurrentFailureNote());
                    timeout = INFINITE;
                }
            }
            // Waits for all started workers at once. A timeout consumes none of the events already
            // set, so the next round still finds them.
            const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(started), doneEvents_.items, TRUE, timeout);
            if (r == WAIT_TIMEOUT) {
                GuardedTick(task);
                continue;
            }
            if (r != WAIT_OBJECT_0) {
                // The done events can no longer be trusted; the task must
                // not be destroyed under a worker, so wait for them to leave.
                while (busy_.load(std::memory_order_acquire) > 0)
                    Sleep(1);
                broken_ = true;
                StoreFailure(FatalCode());
            }
            break;
        }
    }
    // The final tick is skipped when TimeoutMs threw, as that exception is about to leave Run.
    if (!leaving)
        GuardedTick(task);
    // Cleared before the task is destroyed, so that Shutdown cannot find it and destroy it a
    // second time.
    task_.store(nullptr, std::memory_order_release);
    DestroyParallelTask(task);
    if (leaving)
        std::rethrow_exception(leaving);
    const HRESULT status = Status();
    if (status < 0) {
        KVS::Exception failure(status);
        // The note is attached only if it was stored with this very code.
        if (noteCode_ == status)
            static_cast<KVS::FailureNote&>(failure) = note_;
        throw failure;
    }
}
