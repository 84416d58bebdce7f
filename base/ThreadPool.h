// A fixed set of worker threads that runs one ParallelTask at a time. The
// calling thread waits, ticking the task at its chosen interval, and gets the
// failure of any worker or tick as a KVS::Exception when the run ends.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "platform/win/Crt.h"
#include "platform/win/Kernel.h"

// The work of one run. Tasks live in 64-byte aligned memory from
// _aligned_malloc (see MakeParallelTask), because the pool frees them with
// _aligned_free once the run is over.
class ParallelTask {
public:
    // Workers the task can use (usually its number of parts).
    virtual int32_t Count() = 0;
    // Milliseconds between ticks; INFINITE: only the final tick.
    virtual DWORD TimeoutMs() { return INFINITE; }
    // A worker's share, worker from 1 to the number started; may throw.
    virtual void Run(int32_t worker) = 0;
    // On the thread that called ThreadPool::Run, while the workers run and
    // once after them; may throw.
    virtual void Tick() {}
    virtual ~ParallelTask() = default;
};

constexpr size_t kParallelTaskAlignment = 64;

// Builds a task in memory the pool can free; KVS::EOutOfMemory on failure.
template <class T, class... Args>
T* MakeParallelTask(Args&&... args)
{
    static_assert(alignof(T) <= kParallelTaskAlignment);
    void* memory = _aligned_malloc(sizeof(T), kParallelTaskAlignment);
    if (!memory)
        throw KVS::EOutOfMemory();
    KVS::ScopeGuard undo([memory] { _aligned_free(memory); });
    T* task = new (memory) T(std::forward<Args>(args)...);
    undo.Dismiss();
    return task;
}

// Destroys a task that never reached a pool.
void DestroyParallelTask(ParallelTask* task) noexcept;

class alignas(64) ThreadPool {
public:
    // One worker per processor, at most `requested`, at least 1, at most
    // MAXIMUM_WAIT_OBJECTS. Throws KVS::EOutOfMemory, KVS::EOutOfResource
    // (an event) or KVS::EThread (a thread) with nothing left behind.
    explicit ThreadPool(int32_t requested);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs the task to its end, owns it from the call on and destroys it
    // before returning or throwing. Never returns while a worker is still in
    // the task. Throws KVS::Exception with the stored code when a worker or
    // a tick failed; a throwing Count or TimeoutMs leaves with its exception.
    void Run(ParallelTask* task);

    // 0, or the code of the last failure of the last run.
    HRESULT Status() const { return WorkerStatus.load(std::memory_order_acquire); }
    int32_t WorkerCount() const { return count_; }

private:
    static unsigned WorkerProc(void* pool);

    // The note goes with the code, so that the failure the run throws says
    // where the worker's was thrown (the note of the last code stored, the
    // first one that has a place when the same code is stored again).
    void StoreFailure(HRESULT code, const KVS::FailureNote& note = KVS::FailureNote{KVS::SourcePlace{}}) noexcept;
    void GuardedTick(ParallelTask* task) noexcept;
    // Ends the first `built` workers and frees everything; resumed tells
    // which threads were started (null: all). Used by the constructor's
    // failure paths and by the destructor.
    void Shutdown(int32_t built, bool* resumed) noexcept;
    void FreeArrays() noexcept;

    // Written by every worker that fails: alone in its cache line, away from
    // what the workers only read.
    alignas(64) std::atomic<HRESULT> WorkerStatus{0};
    std::atomic_flag noteLock_ = ATOMIC_FLAG_INIT;
    HRESULT noteCode_ = 0;
    KVS::FailureNote note_{KVS::SourcePlace{}};

    alignas(64) std::atomic<ParallelTask*> task_{nullptr};
    int32_t count_ = 0;
    KVS::Array<HANDLE> threads_{};
    KVS::Array<HANDLE> startEvents_{};
    KVS::Array<HANDLE> doneEvents_{};
    KVS::Array<int32_t> threadIds_{};
    // Workers of the current run that have not yet left the task's Run.
    std::atomic<int32_t> busy_{0};
    // Workers that have not yet left WorkerProc; the last resort of the
    // shutdown when the waits for the threads fail.
    std::atomic<int32_t> live_{0};
    // A wait on the done events failed: their states are unknown, so the
    // pool refuses further runs.
    bool broken_ = false;
};
