/*
 * Owns heap closures through raw pointers in an array and calls them in list order. Adding hands a
 * closure to the list, and removal or destruction of the list deletes it through Closure::Delete,
 * so callers must not delete a closure the list still holds. Moving hands the array over and
 * empties the source.
 */
#include "base/Closure.h"

#include "base/Owned.h"

namespace KVS {

ListenerList::ListenerList(ListenerList&& other) noexcept : listeners_(other.listeners_)
{
    // Without this reset both destructors would delete the same closures.
    other.listeners_ = DynArray<Closure*>{};
}

ListenerList& ListenerList::operator=(ListenerList&& other) noexcept
{
    if (this != &other) {
        DeleteAll();
        listeners_ = other.listeners_;
        other.listeners_ = DynArray<Closure*>{};
    }
    return *this;
}

ListenerList::~ListenerList()
{
    DeleteAll();
}

void ListenerList::DeleteAll() noexcept
{
    for (int32_t i = 0; i < listeners_.count; ++i)
        Closure::Delete(listeners_.items[i]);
    DynArrayClear(listeners_);
}

void ListenerList::Add(Closure* closure)
{
    KVS::ScopeGuard undo([&] { Closure::Delete(closure); });
    Append(listeners_, closure);
    undo.Dismiss();
}

void ListenerList::RemoveLast() noexcept
{
    if (listeners_.count == 0)
        return;
    // With 3 listeners the count becomes 2, and items[2] is the one deleted.
    --listeners_.count;
    Closure::Delete(listeners_.items[listeners_.count]);
}

bool ListenerList::Remove(Closure* closure) noexcept
{
    for (int32_t i = listeners_.count; i-- > 0;) {
        if (listeners_.items[i] != closure)
            continue;
        // Removing index 1 of 4 shifts items 2 and 3 down to 1 and 2.
        for (int32_t k = i + 1; k < listeners_.count; ++k)
            listeners_.items[k - 1] = listeners_.items[k];
        --listeners_.count;
        Closure::Delete(closure);
        return true;
    }
    return false;
}

void ListenerList::Notify(ClosureWord a, ClosureWord b, ClosureWord c) const
{
    // Count and buffer are read afresh each time: a listener may add another
    // one, which then is called in this round too.
    for (int32_t i = 0; i < listeners_.count; ++i) {
        if (Closure* listener = listeners_.items[i])
            listener->Invoke(a, b, c);
    }
}

} // namespace KVS
