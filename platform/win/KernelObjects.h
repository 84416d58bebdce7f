// The waitable-object core behind the kernel handles. Internal to platform/win.
//
// One process-wide lock guards the state of every waitable object, the handle
// table and the thread records. A waiting thread owns one Waiter (a condition
// variable on its stack) and links it into every object it waits for; a state
// change that may satisfy a wait notifies the linked waiters, which re-check
// their whole condition under the lock. Because checking and consuming happen
// under the same lock, a wait for all objects takes them atomically.
//
// Other wait sources (a thread's message queue, for instance) join by
// deriving from WaitableObject: IsSignalledFor sees the Waiter, so a source can
// look at per-wait data such as a wake mask kept beside the Waiter.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win/Kernel.h"

namespace Win::Detail {

struct ThreadState;

std::mutex& KernelLock();

struct Waiter {
    std::condition_variable wake;
    ThreadState* thread = nullptr; // the waiting thread (owner identity for mutexes)
};

// A Waiter's membership in one object's list; lives on the waiting stack.
struct WaitLink {
    Waiter* waiter = nullptr;
    WaitLink* prev = nullptr;
    WaitLink* next = nullptr;
};

enum class ObjectKind { Event, Mutex, Thread, Other };

class WaitableObject {
public:
    explicit WaitableObject(ObjectKind kind) : kind_(kind) {}
    WaitableObject(const WaitableObject&) = delete;
    WaitableObject& operator=(const WaitableObject&) = delete;
    virtual ~WaitableObject() = default;

    ObjectKind Kind() const { return kind_; }

    // Both are called with KernelLock held.
    virtual bool IsSignalledFor(const Waiter& w) const = 0;
    // Takes the object for w (resets an auto-reset event, owns a mutex);
    // returns true when the acquisition reports abandonment.
    virtual bool Acquire(Waiter& w) = 0;

    // With KernelLock held.
    void Link(WaitLink& link);
    void Unlink(WaitLink& link);
    void WakeWaiters();

private:
    ObjectKind kind_;
    WaitLink* head_ = nullptr;
};

using ObjectRef = std::shared_ptr<WaitableObject>;

// The object behind a handle (pseudo-handles resolved), or null with
// ERROR_INVALID_HANDLE set. Takes KernelLock itself.
ObjectRef ReferenceObject(HANDLE h);

// Puts an object into the handle table; null with the last error set when the
// table cannot grow. Takes KernelLock itself.
HANDLE InsertHandle(ObjectRef object);

// The shared wait on count objects (already resolved, 1 to
// MAXIMUM_WAIT_OBJECTS). Returns a WAIT_* value. Takes KernelLock.
DWORD WaitForObjects(WaitableObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

// The calling thread's record, created on first use; null when it cannot be
// allocated. Freed when the thread ends.
ThreadState* CurrentThreadState();

} // namespace Win::Detail
