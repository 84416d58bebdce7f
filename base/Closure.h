// Event handlers and change listeners: small heap callables owned by the
// control or list that holds them.
//
// A Closure is invoked with up to three word-sized arguments and gives one
// word-sized result. The concrete kinds convert those words to and from the
// bound function's own parameter and result types: pointers and references
// travel as addresses, integers and enumerations by value, float and double as
// their bit patterns.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "base/Array.h"
#include "base/Exceptions.h"

namespace KVS {

using ClosureWord = intptr_t;

template <class T>
ClosureWord ToClosureWord(T&& value) noexcept
{
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_lvalue_reference_v<T&&> && !std::is_arithmetic_v<V> && !std::is_enum_v<V> &&
                  !std::is_pointer_v<V>)
        return reinterpret_cast<ClosureWord>(&value);
    else if constexpr (std::is_pointer_v<V>)
        return reinterpret_cast<ClosureWord>(value);
    else if constexpr (std::is_same_v<V, float>)
        return static_cast<ClosureWord>(std::bit_cast<uint32_t>(value));
    else if constexpr (std::is_same_v<V, double>)
        return std::bit_cast<ClosureWord>(value);
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>)
        return static_cast<ClosureWord>(value);
    else
        static_assert(sizeof(V) == 0, "no word form for this type");
}

template <class T>
T FromClosureWord(ClosureWord word) noexcept
{
    using V = std::remove_cv_t<T>;
    if constexpr (std::is_lvalue_reference_v<T>)
        return *reinterpret_cast<std::remove_reference_t<T>*>(word);
    else if constexpr (std::is_pointer_v<V>)
        return reinterpret_cast<V>(word);
    else if constexpr (std::is_same_v<V, bool>)
        return word != 0;
    else if constexpr (std::is_same_v<V, float>)
        return std::bit_cast<float>(static_cast<uint32_t>(word));
    else if constexpr (std::is_same_v<V, double>)
        return std::bit_cast<double>(word);
    else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>)
        return static_cast<V>(word);
    else
        static_assert(sizeof(V) == 0, "no word form for this type");
}

class Closure {
public:
    virtual ClosureWord Invoke(ClosureWord a = 0, ClosureWord b = 0, ClosureWord c = 0) = 0;
    virtual ~Closure() = default;

    Closure(const Closure&) = delete;
    Closure& operator=(const Closure&) = delete;

    // Binds an object and one of its member functions (the member pointer
    // carries its own object adjustment, so members of any base work).
    template <class Object, class Member>
    static Closure* CreateMember(Object* object, Member member);
    // Binds a context and a function that receives it as its first argument.
    template <class Context, class Function>
    static Closure* CreateFunction(Context* context, Function function);

    // Destroys a closure made by CreateMember or CreateFunction; null is ignored.
    static void Delete(Closure* closure) noexcept;

    // Closures live on the C runtime heap; `delete` on one frees it there.
    static void operator delete(void* block) noexcept { MemFree(block); }
    static void* operator new(size_t, void* place) noexcept { return place; }

protected:
    Closure() = default;

private:
    // Plain `new` would bypass the heap the closures must come from.
    static void* operator new(size_t) = delete;
};

namespace ClosureDetail {

template <class M>
struct MemberSignature;
template <class R, class C, class... A>
struct MemberSignature<R (C::*)(A...)> {
    using Result = R;
    template <template <class, class...> class F>
    using Apply = F<R, A...>;
};
template <class R, class C, class... A>
struct MemberSignature<R (C::*)(A...) const> : MemberSignature<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberSignature<R (C::*)(A...) noexcept> : MemberSignature<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberSignature<R (C::*)(A...) const noexcept> : MemberSignature<R (C::*)(A...)> {};

template <class F>
struct FunctionSignature;
template <class R, class P, class... A>
struct FunctionSignature<R (*)(P, A...)> {
    using Context = P;
    template <template <class, class...> class F>
    using Apply = F<R, A...>;
};
template <class R, class P, class... A>
struct FunctionSignature<R (*)(P, A...) noexcept> : FunctionSignature<R (*)(P, A...)> {};

// The invoker for a bound function of result R and parameters A...
template <class R, class... A>
struct Invoker {
    static_assert(sizeof...(A) <= 3, "a closure passes at most three arguments");

    template <class Call>
    static ClosureWord Run(Call&& call, ClosureWord a, ClosureWord b, ClosureWord c)
    {
        const ClosureWord words[3] = {a, b, c};
        return [&]<size_t... I>(std::index_sequence<I...>) -> ClosureWord {
            if constexpr (std::is_void_v<R>) {
                call(FromClosureWord<A>(words[I])...);
                return 0;
            } else {
                return ToClosureWord(call(FromClosureWord<A>(words[I])...));
            }
        }(std::index_sequence_for<A...>{});
    }
};

} // namespace ClosureDetail

template <class Object, class Member>
class MemberClosure final : public Closure {
public:
    MemberClosure(Object* object, Member member) noexcept : object_(object), member_(member) {}

    ClosureWord Invoke(ClosureWord a, ClosureWord b, ClosureWord c) override
    {
        using Sig = ClosureDetail::MemberSignature<Member>;
        return Sig::template Apply<ClosureDetail::Invoker>::Run(
            [this](auto&&... args) -> decltype(auto) { return Call(std::forward<decltype(args)>(args)...); }, a, b,
            c);
    }

private:
    // The sanitizer's dynamic-type check looks at the already adjusted object
    // when a derived-class member pointer names a member of a later base, and
    // reports a valid call; it is switched off for this one call.
    template <class... Args>
    __attribute__((no_sanitize("vptr"))) decltype(auto) Call(Args&&... args)
    {
        return (object_->*member_)(std::forward<Args>(args)...);
    }

    Object* object_;
    Member member_;
};

template <class Function>
class FunctionClosure final : public Closure {
    using Sig = ClosureDetail::FunctionSignature<Function>;

public:
    FunctionClosure(typename Sig::Context context, Function function) noexcept
        : context_(context), function_(function)
    {
    }

    ClosureWord Invoke(ClosureWord a, ClosureWord b, ClosureWord c) override
    {
        return Sig::template Apply<ClosureDetail::Invoker>::Run(
            [this](auto&&... args) -> decltype(auto) {
                return function_(context_, std::forward<decltype(args)>(args)...);
            },
            a, b, c);
    }

private:
    typename Sig::Context context_;
    Function function_;
};

template <class Object, class Member>
Closure* Closure::CreateMember(Object* object, Member member)
{
    static_assert(std::is_member_function_pointer_v<Member>);
    void* block = MemAlloc(sizeof(MemberClosure<Object, Member>));
    return ::new (block) MemberClosure<Object, Member>(object, member);
}

template <class Context, class Function>
Closure* Closure::CreateFunction(Context* context, Function function)
{
    // A function name decays to its pointer here.
    using F = std::decay_t<Function>;
    void* block = MemAlloc(sizeof(FunctionClosure<F>));
    return ::new (block) FunctionClosure<F>(context, function);
}

inline void Closure::Delete(Closure* closure) noexcept
{
    if (!closure)
        return;
    closure->~Closure();
    MemFree(closure);
}

// ---------------------------------------------------------------------------

// An ordered list of owned closures, all invoked when something changes.
class ListenerList {
public:
    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;
    ListenerList(ListenerList&& other) noexcept;
    ListenerList& operator=(ListenerList&& other) noexcept;
    // Deletes every closure, first to last, then frees the array.
    ~ListenerList();

    // Takes ownership of the closure. When the append throws (EOverflow,
    // EOutOfMemory) the closure is deleted and the exception passes on, so a
    // closure handed over here never leaks.
    void Add(Closure* closure);

    // Deletes the listener added last: registrations and unregistrations nest.
    void RemoveLast() noexcept;
    // Deletes this listener wherever it stands; the others keep their order.
    // False (nothing deleted) when the list does not hold it.
    bool Remove(Closure* closure) noexcept;

    // Invokes every listener in list order; an exception from one passes
    // through and the rest are not called.
    void Notify(ClosureWord a = 0, ClosureWord b = 0, ClosureWord c = 0) const;

    int32_t Count() const noexcept { return listeners_.count; }
    Closure* At(int32_t i) const noexcept { return listeners_.items[i]; }

private:
    void DeleteAll() noexcept;

    DynArray<Closure*> listeners_;
};

} // namespace KVS
