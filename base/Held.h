// Holds one reference of an interface and releases it when it goes, on every
// path out of a scope.
#pragma once

template <class I>
struct Held {
    I* p = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (p)
            p->Release();
    }
    // The out-parameter of a call that hands over a new reference.
    void** Out() noexcept { return reinterpret_cast<void**>(&p); }
};
