/*
 * Implements Win32 handles, events, mutexes, threads, waits and clocks on pthreads and the C++
 * library. One global lock, KernelLock, guards the handle table and the state of the objects; a
 * handle is looked up to a shared reference first, and the object is then used under the lock.
 * Waiters link themselves to the objects they wait for, and a state change wakes them to check
 * again. Each thread that needs one has a ThreadState, which lists its owned mutexes and is ended
 * by EndThread. KernelLock is not recursive, and destroying a mutex object takes it, so last
 * references must be dropped outside it.
 */
#include "platform/win/Kernel.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/win/Cpu.h"
#include "platform/win/FaultInjection.h"
#include "platform/win/KernelObjects.h"

namespace Win::Detail {

// ---------------------------------------------------------------------------
// The lock, the thread records and the objects

std::mutex& KernelLock()
{
    // Never destroyed: threads may still end (and release their mutexes)
    // while static destructors run.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

class ThreadObject;
class MutexObject;

// The per-thread record. It is allocated on demand or by StartThread, belongs to its thread once
// that runs, and is freed by EndThread.
struct ThreadState {
    std::shared_ptr<ThreadObject> object; // null for a thread we did not create, until someone asks
    MutexObject* owned = nullptr;         // mutexes this thread owns (KernelLock)
    DWORD exitCode = 0;
};

namespace {

thread_local DWORD t_lastError = 0;
thread_local DWORD t_threadId = 0;
// A quick copy of the pointer stored under StateKey; the key is what gets EndThread called at
// thread exit.
thread_local ThreadState* t_state = nullptr;

std::atomic<DWORD> g_nextThreadId{4};

DWORD NewThreadId()
{
    // Multiples of 4 as on Windows; 0 is never an identifier.
    DWORD id;
    // The counter returns to 0 after 2^30 identifiers, and the loop skips that value.
    do {
        id = g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

void EndThread(void* p);

pthread_key_t StateKey()
{
    // The static initialiser creates the key once, even when several threads arrive together.
    // EndThread is its destructor and runs for threads that have stored a record.
    static const pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, &EndThread) != 0) {
            std::fputs("platform/win: no thread-specific key left\n", stderr);
            std::abort();
        }
        return k;
    }();
    return key;
}

} // namespace

// Adds the link at the head of the list, with KernelLock held. The link belongs to the waiting
// call, which must unlink it before the link goes out of scope.
void WaitableObject::Link(WaitLink& link)
{
    link.prev = nullptr;
    link.next = head_;
    if (head_)
        head_->prev = &link;
    head_ = &link;
}

void WaitableObject::Unlink(WaitLink& link)
{
    // Without a predecessor the link is the head, so the head itself has to move on.
    if (link.prev)
        link.prev->next = link.next;
    else
        head_ = link.next;
    if (link.next)
        link.next->prev = link.prev;
    link.prev = link.next = nullptr;
}

// Wakes every waiter without handing anything over. Each one checks its objects again under the
// lock, and those that come too late go back to sleep.
void WaitableObject::WakeWaiters()
{
    for (WaitLink* l = head_; l; l = l->next)
        l->waiter->wake.notify_one();
}

// Holds the signal as a flag. A manual-reset event keeps it until Reset; an auto-reset event loses
// it to the first wait that acquires it.
class EventObject final : public WaitableObject {
public:
    EventObject(bool manual, bool initial) : WaitableObject(ObjectKind::Event), manual_(manual), signalled_(initial) {}
    bool IsSignalledFor(const Waiter&) const override { return signalled_; }
    bool Acquire(Waiter&) override
    {
        if (!manual_)
            signalled_ = false;
        // The result of Acquire says whether the object was abandoned, which does not happen to an
        // event.
        return false;
    }
    void Set()
    {
        // The flag outlasts this call, so an auto-reset event set while nobody waits lets the next
        // wait through. With several waiters all are woken, but the first to acquire clears the
        // flag for the rest.
        signalled_ = true;
        WakeWaiters();
    }
    void Reset() { signalled_ = false; }

private:
    bool manual_;
    bool signalled_;
};

// A recursive mutex that is also a node in its owner's list of mutexes, so that EndThread can find
// and abandon whatever a thread still holds.
class MutexObject final : public WaitableObject {
public:
    MutexObject() : WaitableObject(ObjectKind::Mutex) {}
    ~MutexObject() override
    {
        // The last reference may go while the mutex is owned, and the owner's list must not keep a
        // dangling pointer. Since the lock is taken here, nobody may drop the last reference while
        // holding KernelLock.
        std::lock_guard lock(KernelLock());
        if (owner_)
            UnlinkOwned();
    }
    bool IsSignalledFor(const Waiter& w) const override { return !owner_ || owner_ == w.thread; }
    bool Acquire(Waiter& w) override { return Take(w.thread); }

    // Makes t the owner, or counts one level up if it already is. Returns true only when the
    // previous owner ended without releasing. The caller holds KernelLock and has checked that the
    // mutex is free or owned by t.
    bool Take(ThreadState* t)
    {
        if (owner_ == t) {
            ++recursion_;
            return false;
        }
        owner_ = t;
        recursion_ = 1;
        prevOwned_ = nullptr;
        nextOwned_ = t->owned;
        if (t->owned)
            t->owned->prevOwned_ = this;
        t->owned = this;
        // Read and cleared together, so only the first taker after an abandonment is told of it.
        const bool abandoned = abandoned_;
        abandoned_ = false;
        return abandoned;
    }
    // false when t is not the owner.
    bool Release(ThreadState* t)
    {
        // The null test matters: a free mutex has a null owner, which would otherwise match a
        // thread without a record.
        if (!t || owner_ != t)
            return false;
        // Each successful take needs its own release; a mutex taken three times becomes free at
        // the third.
        if (--recursion_ == 0) {
            UnlinkOwned();
            WakeWaiters();
        }
        return true;
    }
    // The owner ended without releasing: the next taker is told.
    void Abandon()
    {
        // Frees the mutex whatever its recursion count, since UnlinkOwned sets that to 0.
        UnlinkOwned();
        abandoned_ = true;
        WakeWaiters();
    }
    MutexObject* NextOwned() const { return nextOwned_; }

private:
    void UnlinkOwned()
    {
        // A first node has no predecessor, so the owner's list head is moved instead. This needs
        // owner_, which is why it is cleared only afterwards.
        if (prevOwned_)
            prevOwned_->nextOwned_ = nextOwned_;
        else
            owner_->owned = nextOwned_;
        if (nextOwned_)
            nextOwned_->prevOwned_ = prevOwned_;
        prevOwned_ = nextOwned_ = nullptr;
        owner_ = nullptr;
        recursion_ = 0;
    }

    ThreadState* owner_ = nullptr;
    uint32_t recursion_ = 0;
    bool abandoned_ = false;
    MutexObject* prevOwned_ = nullptr;
    MutexObject* nextOwned_ = nullptr;
};

// Stands for a thread in handles and waits, and may outlive it. It becomes signalled once, at
// exit, and stays so, because acquiring it changes nothing.
class ThreadObject final : public WaitableObject {
public:
    explicit ThreadObject(DWORD id, DWORD suspendCount)
        : WaitableObject(ObjectKind::Thread), id_(id), suspendCount_(suspendCount)
    {
    }
    bool IsSignalledFor(const Waiter&) const override { return exited_; }
    bool Acquire(Waiter&) override { return false; }

    DWORD Id() const { return id_; }
    void Exit(DWORD code)
    {
        exitCode_ = code;
        exited_ = true;
        WakeWaiters();
    }
    // Before the exit the code reads STILL_ACTIVE, whatever the thread record holds by then.
    DWORD ExitCode() const { return exited_ ? exitCode_ : STILL_ACTIVE; }
    DWORD Resume()
    {
        const DWORD previous = suspendCount_;
        // The old count is returned and only the step from 1 to 0 lets the thread go. On a running
        // thread the count stays at 0.
        if (suspendCount_ > 0 && --suspendCount_ == 0)
            resumed_.notify_all();
        return previous;
    }
    void WaitUntilResumed(std::unique_lock<std::mutex>& lock)
    {
        // Testing the count covers both spurious wakeups and a resume that came before the new
        // thread got here.
        resumed_.wait(lock, [this] { return suspendCount_ == 0; });
    }
    int priority = THREAD_PRIORITY_NORMAL;

private:
    DWORD id_;
    DWORD suspendCount_;
    bool exited_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    std::condition_variable resumed_;
};

namespace {

// Runs on the ending thread, either as the key's destructor or called directly by ThreadStart.
// Mutexes are abandoned and the thread object is signalled in one hold of the lock, so whoever
// sees the thread ended also finds its mutexes free.
void EndThread(void* p)
{
    auto* state = static_cast<ThreadState*>(p);
    std::shared_ptr<ThreadObject> object;
    {
        std::lock_guard lock(KernelLock());
        // Abandon takes the mutex off the head of this list, so the loop moves forward and ends.
        while (state->owned)
            state->owned->Abandon();
        if (state->object)
            state->object->Exit(state->exitCode);
        object = std::move(state->object);
    }
    // Cleared so that later code on this thread creates a new record and does not use the freed
    // one.
    if (t_state == state)
        t_state = nullptr;
    delete state;
    // object is released here, outside the lock.
}

} // namespace

// Returns the calling thread's record, creating it on first use, or null when memory or the key
// slot cannot be had. It sets no last error; callers do that.
ThreadState* CurrentThreadState()
{
    if (t_state)
        return t_state;
    auto* state = new (std::nothrow) ThreadState;
    if (!state)
        return nullptr;
    if (pthread_setspecific(StateKey(), state) != 0) {
        delete state;
        return nullptr;
    }
    // Cached only once the key holds the record; otherwise nothing would free it at thread exit.
    t_state = state;
    return state;
}

namespace {

// Threads started elsewhere have no object until they are first referred to. They get one here
// with suspend count 0, since they are already running. It takes KernelLock, so the caller must
// not hold it.
std::shared_ptr<ThreadObject> CurrentThreadObject()
{
    ThreadState* state = CurrentThreadState();
    if (!state)
        return nullptr;
    std::lock_guard lock(KernelLock());
    if (!state->object) {
        try {
            state->object = std::make_shared<ThreadObject>(GetCurrentThreadId(), 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return state->object;
}

// ---------------------------------------------------------------------------
// The handle table

constexpr uintptr_t kPseudoProcess = static_cast<uintptr_t>(-1);
// Neither pseudo-handle is a multiple of 4, so SlotOf cannot mistake one for a table entry.
constexpr uintptr_t kPseudoThread = static_cast<uintptr_t>(-2);

// A handle is a slot index in disguise, and an empty reference marks a free slot. KernelLock
// guards all three members.
struct HandleTable {
    std::vector<ObjectRef> slots;
    std::vector<uint32_t> freeSlots; // capacity kept >= slots.size(), so a close never allocates
    // Weak, so a name does not keep its object alive. An expired entry is treated as if the name
    // were new.
    std::map<std::u16string, std::weak_ptr<WaitableObject>> names;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

// Index of a handle value, or -1. With KernelLock held.
intptr_t SlotOf(HANDLE h)
{
    const auto v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || v % 4 != 0)
        return -1;
    // Slot 0 has the value 4, so handle 12 means index 2. The step also keeps 0 free as the null
    // handle.
    const uintptr_t index = v / 4 - 1;
    HandleTable& t = Table();
    if (index >= t.slots.size() || !t.slots[index])
        return -1;
    return static_cast<intptr_t>(index);
}

} // namespace

// Turns a handle into a shared reference, or sets the last error and returns null. The
// current-process pseudo-handle is not handled specially here and ends as an invalid handle.
ObjectRef ReferenceObject(HANDLE h)
{
    // Dealt with before the lock is taken, because CurrentThreadObject locks it itself.
    if (reinterpret_cast<uintptr_t>(h) == kPseudoThread) {
        ObjectRef object = CurrentThreadObject();
        if (!object)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return object;
    }
    std::lock_guard lock(KernelLock());
    const intptr_t slot = SlotOf(h);
    if (slot < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The reference is copied under the lock, so the object stays alive for the caller even if
    // another thread closes the handle right afterwards.
    return Table().slots[static_cast<size_t>(slot)];
}

// Stores the reference in a free or new slot and returns its handle, or null with the last error
// set. It takes KernelLock itself.
HANDLE InsertHandle(ObjectRef object)
{
    std::lock_guard lock(KernelLock());
    HandleTable& t = Table();
    size_t index;
    if (!t.freeSlots.empty()) {
        // The slot freed last is reused first, so a closed handle's value may soon name another
        // object.
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        // Handle values must stay below 2^32 / 4 slots to stay distinct from
        // the pseudo-handles in every width.
        if (t.slots.size() >= (1u << 24)) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return nullptr;
        }
        try {
            // Space for every slot is reserved before the table grows, so the push_back in
            // CloseHandle finds room and cannot throw.
            t.freeSlots.reserve(t.slots.size() + 1);
            t.slots.emplace_back();
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        index = t.slots.size() - 1;
    }
    t.slots[index] = std::move(object);
    return reinterpret_cast<HANDLE>((index + 1) * 4);
}

namespace {

// Checks and takes the objects for w; false when the wait must go on.
bool TryAcquire(WaitableObject* const* objects, DWORD count, bool waitAll, Waiter& w, DWORD& result)
{
    // All objects are checked before any is taken; a wait for all must not hold some while it
    // sleeps on the others.
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            if (!objects[i]->IsSignalledFor(w))
                return false;
        // The value count stands for none abandoned. With three objects and only index 1
        // abandoned, the result is WAIT_ABANDONED_0 + 1; with several, the lowest index is
        // reported.
        DWORD abandoned = count;
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->Acquire(w) && abandoned == count)
                abandoned = i;
        result = abandoned < count ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
        return true;
    }
    // The lowest signalled index wins, and only that object is taken; the others keep their
    // signal.
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignalledFor(w)) {
            result = objects[i]->Acquire(w) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
            return true;
        }
    }
    return false;
}

} // namespace

// Blocks until TryAcquire succeeds or the time is up. The caller keeps the objects alive for the
// whole call, passes at most MAXIMUM_WAIT_OBJECTS of them, and does not hold KernelLock.
DWORD WaitForObjects(WaitableObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds)
{
    Waiter waiter;
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->Kind() == ObjectKind::Mutex) {
            // Mutex ownership needs the thread's record.
            waiter.thread = CurrentThreadState();
            if (!waiter.thread) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return WAIT_FAILED;
            }
            break;
        }
    }
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
    // One fixed deadline for the whole call, so wakeups that lose the race for an object do not
    // extend the wait. It is not used for INFINITE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool linked = false;
    DWORD result = WAIT_TIMEOUT;

    std::unique_lock lock(KernelLock());
    for (;;) {
        // Tried before linking, so an object that is already signalled, or a timeout of 0, costs
        // no list work.
        if (TryAcquire(objects, count, waitAll, waiter, result))
            break;
        if (milliseconds == 0) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!linked) {
            // Linking happens in the same hold of the lock as the failed check, and the wait below
            // gives up the lock atomically, so no signal can slip in between unnoticed.
            for (DWORD i = 0; i < count; ++i) {
                links[i].waiter = &waiter;
                objects[i]->Link(links[i]);
            }
            linked = true;
        }
        if (milliseconds == INFINITE) {
            waiter.wake.wait(lock);
        } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            // An object may have become signalled between the timeout and regaining the lock, so
            // there is one last try.
            if (!TryAcquire(objects, count, waitAll, waiter, result))
                result = WAIT_TIMEOUT;
            break;
        }
    }
    // Still under the lock, and needed on every way out of the loop: the links and the waiter live
    // on this stack frame.
    if (linked)
        for (DWORD i = 0; i < count; ++i)
            objects[i]->Unlink(links[i]);
    return result;
}

} // namespace Win::Detail

using namespace Win::Detail;
using Win::FaultInjection::ShouldFail;
using Win::FaultInjection::Site;

// ---------------------------------------------------------------------------
// Last error

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// ---------------------------------------------------------------------------
// Handles, events and mutexes

BOOL CloseHandle(HANDLE h)
{
    const auto v = reinterpret_cast<uintptr_t>(h);
    if (v == kPseudoThread || v == kPseudoProcess)
        return TRUE;
    // Declared outside the locked block so that the object is destroyed after unlocking; the
    // MutexObject destructor takes the lock again.
    ObjectRef released;
    {
        std::lock_guard lock(KernelLock());
        const intptr_t slot = SlotOf(h);
        if (slot < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        HandleTable& t = Table();
        released = std::move(t.slots[static_cast<size_t>(slot)]);
        // Cannot allocate, thanks to the capacity reserved in InsertHandle.
        t.freeSlots.push_back(static_cast<uint32_t>(slot));
    }
    return TRUE; // the object goes, if this was its last reference, outside the lock
}

namespace {

// Creates or opens a named object. make() builds a new one; setup(object)
// runs under KernelLock when the new object is the one used.
template <class T, class Make, class Setup>
HANDLE CreateObject(LPCWSTR name, Make make, Setup setup)
{
    // Built before the lock and declared outside it. If an object with this name already exists,
    // the new one is discarded only after the lock is released, as its destructor may need.
    std::shared_ptr<T> fresh;
    try {
        fresh = make();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!name) {
        {
            // Although nobody else can reach the object yet, setup may change the calling thread's
            // list of owned mutexes, which the lock guards.
            std::lock_guard lock(KernelLock());
            setup(*fresh);
        }
        HANDLE h = InsertHandle(fresh);
        // Clearing the last error on success lets the caller tell a new object from
        // ERROR_ALREADY_EXISTS.
        if (h)
            SetLastError(ERROR_SUCCESS);
        return h;
    }
    ObjectRef used;
    bool existed = false;
    {
        std::unique_lock lock(KernelLock());
        try {
            // Inserts an empty entry for an unknown name. Its lock() then yields null just as for
            // an expired object, so both cases take the creating branch.
            auto& slot = Table().names[std::u16string(name)];
            if (ObjectRef existing = slot.lock()) {
                if (existing->Kind() != fresh->Kind()) {
                    // Unlocked by hand because existing might be the last reference by now, and it
                    // is released on return, before the lock variable goes.
                    lock.unlock();
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                // Moved, so that leaving this block releases nothing while the lock is held.
                used = std::move(existing);
                existed = true;
            } else {
                // Only a new object is set up; asking for initial ownership of an existing mutex
                // does not take it.
                setup(*fresh);
                slot = fresh;
                used = fresh;
            }
        } catch (const std::bad_alloc&) {
            lock.unlock();
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    HANDLE h = InsertHandle(std::move(used));
    if (h)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Looks up a handle and insists on the kind of object, which is what makes the static cast valid.
// On null the last error is already set.
template <class T>
std::shared_ptr<T> ReferenceAs(HANDLE h, ObjectKind kind)
{
    ObjectRef object = ReferenceObject(h);
    if (!object)
        return nullptr;
    if (object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(std::move(object));
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (ShouldFail(Site::CreateEvent)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return CreateObject<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); },
        [](EventObject&) {});
}

BOOL SetEvent(HANDLE event)
{
    if (ShouldFail(Site::SetEvent)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Looked up before the lock, since the lookup takes it as well. Being declared first, the
    // reference is also released after the unlock.
    auto e = ReferenceAs<EventObject>(event, ObjectKind::Event);
    if (!e)
        return FALSE;
    std::lock_guard lock(KernelLock());
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto e = ReferenceAs<EventObject>(event, ObjectKind::Event);
    if (!e)
        return FALSE;
    std::lock_guard lock(KernelLock());
    e->Reset();
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    if (ShouldFail(Site::CreateMutex)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ThreadState* self = nullptr;
    if (initialOwner) {
        // The record is obtained up front because it can fail, and the setup below runs under the
        // lock with no way to report that.
        self = CurrentThreadState();
        if (!self) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    return CreateObject<MutexObject>(
        name, [] { return std::make_shared<MutexObject>(); },
        [self](MutexObject& m) {
            if (self)
                m.Take(self);
        });
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto m = ReferenceAs<MutexObject>(mutex, ObjectKind::Mutex);
    if (!m)
        return FALSE;
    ThreadState* self = t_state; // a thread without a record owns nothing
    std::lock_guard lock(KernelLock());
    // A thread that is not the owner gets ERROR_NOT_OWNER, and the mutex stays as it was.
    if (!m->Release(self)) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Waits

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    // Held until the wait returns, so closing the handle meanwhile does not destroy the object
    // under the waiter.
    ObjectRef object = ReferenceObject(h);
    if (!object)
        return WAIT_FAILED;
    WaitableObject* raw = object.get();
    return WaitForObjects(&raw, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    // Checked before the injected failure, so an invalid call does not use up a pending one.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (ShouldFail(Site::WaitMultiple)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    ObjectRef refs[MAXIMUM_WAIT_OBJECTS];
    WaitableObject* raw[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        // The references gathered so far are released by the array when a later handle proves
        // invalid.
        refs[i] = ReferenceObject(handles[i]);
        if (!refs[i])
            return WAIT_FAILED;
        raw[i] = refs[i].get();
    }
    // Objects are compared, not handles, so two handles to one named object are refused as well. A
    // wait for any may repeat an object, as each entry has its own link.
    if (waitAll) {
        // Taking one object twice in a single all-wait has no meaning.
        for (DWORD i = 1; i < count; ++i)
            for (DWORD j = 0; j < i; ++j)
                if (raw[i] == raw[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    return WaitForObjects(raw, count, waitAll != FALSE, milliseconds);
}

// ---------------------------------------------------------------------------
// Threads

namespace {

// Carries the arguments into the new thread. Once pthread_create succeeds, the block and the state
// belong to that thread.
struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    ThreadState* state;
    LPTHREAD_START_ROUTINE routine;
    LPVOID param;
};

void* ThreadStart(void* p)
{
    // Moved to the stack so the heap block can be freed at once rather than after the routine.
    StartBlock block = std::move(*static_cast<StartBlock*>(p));
    delete static_cast<StartBlock*>(p);
    // Set before the routine runs, so GetCurrentThreadId inside it matches the identifier given to
    // the creator.
    t_threadId = block.object->Id();
    t_state = block.state;
    // If the key cannot be set, no destructor will run for this record, and the thread has to end
    // it by hand below.
    const bool keyed = pthread_setspecific(StateKey(), block.state) == 0;
    {
        std::unique_lock lock(KernelLock());
        // A thread created suspended is already running at this point and sleeps here until
        // ResumeThread brings its count to 0.
        block.object->WaitUntilResumed(lock);
    }
    // The record holds its own reference, so this one need not last as long as the routine.
    block.object.reset();
    block.state->exitCode = block.routine(block.param);
    if (!keyed)
        EndThread(block.state);
    // Otherwise the thread-specific destructor ends the thread record after
    // every thread_local destructor, and only then is the handle signalled.
    return nullptr;
}

size_t MinimumStack()
{
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    // Also covers sysconf failing with -1.
    if (minimum < PTHREAD_STACK_MIN)
        minimum = PTHREAD_STACK_MIN;
    return static_cast<size_t>(minimum);
}

size_t RoundToPage(size_t size)
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    // Rounds up to a whole page: with 4096-byte pages, 5000 becomes 8192, and 4096 stays as it is.
    return (size + p - 1) / p * p;
}

DWORD Win32ErrorOfErrno(int e)
{
    switch (e) {
    case EAGAIN:
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Shared by CreateThread and _beginthreadex, so failures are reported both as last error and
// through errnoOut. Objects, record, block and handle are all prepared before the thread starts,
// because a running thread could not be taken back.
HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags, DWORD* threadId,
                   int* errnoOut)
{
    *errnoOut = 0;
    if (!start) {
        *errnoOut = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (ShouldFail(Site::CreateThread)) {
        *errnoOut = EAGAIN;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::shared_ptr<ThreadObject> object;
    try {
        object = std::make_shared<ThreadObject>(NewThreadId(), (flags & CREATE_SUSPENDED) ? 1u : 0u);
    } catch (const std::bad_alloc&) {
        *errnoOut = ENOMEM;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* state = new (std::nothrow) ThreadState;
    auto* block = new (std::nothrow) StartBlock;
    if (!state || !block) {
        // Either pointer may be null here, and deleting null does nothing.
        delete state;
        delete block;
        *errnoOut = ENOMEM;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    state->object = object;
    *block = StartBlock{object, state, start, param};
    HANDLE h = InsertHandle(object);
    if (!h) {
        delete state;
        delete block;
        *errnoOut = ENOMEM;
        // InsertHandle has already set the last error.
        return nullptr;
    }

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        // Nobody calls pthread_join on these threads; others wait for their end through the
        // ThreadObject.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // Zero means that the default stack size is left alone.
        size_t size = stackSize ? RoundToPage(std::max<size_t>(stackSize, MinimumStack())) : 0;
        for (;;) {
            if (size)
                rc = pthread_attr_setstacksize(&attr, size);
            pthread_t thread;
            if (rc == 0)
                rc = pthread_create(&thread, &attr, &ThreadStart, block);
            // glibc carves the static TLS block out of the stack and rejects
            // a stack that cannot hold it; a Windows stack size is a minimum,
            // so grow it rather than fail.
            if (rc != EINVAL || size == 0 || size >= (size_t{8} << 20))
                break;
            // Doubles from the requested size and stops once a size of 8 MiB or more has been
            // tried. Other errors, or a default stack, leave the loop at once.
            size *= 2;
        }
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        // No thread exists to take over the record and the block, so both are still freed here.
        CloseHandle(h);
        delete state; // releases its object reference outside the lock
        delete block;
        *errnoOut = rc;
        SetLastError(Win32ErrorOfErrno(rc));
        return nullptr;
    }
    // Read from the object, since the new thread may already have freed the block.
    if (threadId)
        *threadId = object->Id();
    return h;
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, DWORD* threadId)
{
    int e;
    return StartThread(stackSize, start, param, flags, threadId, &e);
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned flags,
                         unsigned* threadId)
{
    int e;
    // A local copy, so the caller's variable is written only on success.
    DWORD id = 0;
    HANDLE h = StartThread(stackSize, start, arg, flags, &id, &e);
    if (!h) {
        errno = e;
        return 0;
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(h);
}

DWORD ResumeThread(HANDLE thread)
{
    if (ShouldFail(Site::ResumeThread)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return static_cast<DWORD>(-1);
    }
    auto t = ReferenceAs<ThreadObject>(thread, ObjectKind::Thread);
    if (!t)
        return static_cast<DWORD>(-1);
    std::lock_guard lock(KernelLock());
    return t->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto t = ReferenceAs<ThreadObject>(thread, ObjectKind::Thread);
    if (!t)
        return FALSE;
    std::lock_guard lock(KernelLock());
    *exitCode = t->ExitCode();
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    // The value is checked before the handle and the injected failure, so a bad priority is always
    // reported as ERROR_INVALID_PARAMETER.
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ShouldFail(Site::SetThreadPriority)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto t = ReferenceAs<ThreadObject>(thread, ObjectKind::Thread);
    if (!t)
        return FALSE;
    std::lock_guard lock(KernelLock());
    t->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread)
{
    auto t = ReferenceAs<ThreadObject>(thread, ObjectKind::Thread);
    if (!t)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard lock(KernelLock());
    return t->priority;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(kPseudoThread); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(kPseudoProcess); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId()
{
    // Threads started through StartThread already have their identifier; others get one at the
    // first call and keep it.
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

// ---------------------------------------------------------------------------
// Time and processors

ULONGLONG GetTickCount64()
{
    // Windows counts time spent suspended as well; CLOCK_BOOTTIME does too.
    timespec ts;
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so it wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // pause returns after a signal handler has run, so it is called again.
        for (;;)
            pause();
    }
    // An absolute deadline lets an interrupted sleep resume without becoming longer. 2500 ms adds
    // 2 s and 500000000 ns; both nanosecond parts are below one second, so a single carry is
    // enough.
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

namespace {

// The processors in the affinity mask; the mask of the first 64 in *mask64.
int AffinityProcessors(uint64_t* mask64)
{
    // The kernel rejects a set smaller than its own mask with EINVAL, so the size doubles up to
    // 2^20 processors. Any other error ends the search.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            uint64_t mask = 0;
            // The allowed processors are packed into consecutive bits: with only processors 4 and
            // 6 allowed, the mask is 0x3 and not 0x50.
            for (int i = 0, seen = 0; i < cpus && seen < 64; ++i)
                if (CPU_ISSET_S(static_cast<size_t>(i), size, set))
                    mask |= uint64_t{1} << seen++;
            CPU_FREE(set);
            *mask64 = mask;
            return count;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Fallback without an affinity mask: 4 processors give 0xF. From 64 on the mask is all ones,
    // since shifting a 64-bit value by 64 is undefined.
    const int count = online > 0 ? static_cast<int>(online) : 1;
    *mask64 = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    return count;
}

} // namespace

int Win::ProcessorCount()
{
    uint64_t mask;
    const int count = AffinityProcessors(&mask);
    return count > 0 ? count : 1;
}

void GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info)
        return;
    *info = SYSTEM_INFO{};
    uint64_t mask = 0;
    int count = AffinityProcessors(&mask);
    if (count < 1)
        count = 1;
    // One processor group holds at most 64 processors.
    info->dwNumberOfProcessors = static_cast<DWORD>(count > 64 ? 64 : count);
    // On a target with 32-bit pointers the cast keeps only the low 32 bits of the mask.
    info->dwActiveProcessorMask = static_cast<DWORD_PTR>(mask);
    const long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->dwAllocationGranularity = info->dwPageSize;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFFFFFEFFFF});
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = 8664;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwProcessorType = 586;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    int regs[4] = {};
    // Leaf 0 reports the highest basic leaf, so leaf 1 is read only where it exists.
    if (Win::CpuId(regs, 0) && regs[0] >= 1) {
        Win::CpuId(regs, 1);
        const unsigned eax = static_cast<unsigned>(regs[0]);
        // The extended model bits count only for family 6 and for 15 and above. For example,
        // 0x906EA has family 6, model 0xE with extension 9, hence 0x9E, and stepping 0xA, which
        // gives revision 0x9E0A.
        unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
        if (family == 0xF)
            family += (eax >> 20) & 0xFF;
        if (family == 0x6 || family >= 0xF)
            model |= ((eax >> 16) & 0xF) << 4;
        info->wProcessorLevel = static_cast<WORD>(family);
        info->wProcessorRevision = static_cast<WORD>((model << 8) | (eax & 0xF));
    }
}
