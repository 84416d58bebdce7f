// The settings of a calculation that are neither part of the field nor
// saved: how exactly constraints are met, and how the solver may use the
// processor. The workspace reads them when a calculation starts, and refuses
// to start with a thread limit outside 1 to 12.
#pragma once

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "workspaces/pages/Fields.h"

namespace Pages {

struct ConstraintSettings {
    float accuracy;
    bool cutExcess;
};

class ConstraintSettingsPage : public KVW::GroupBox {
public:
    ConstraintSettingsPage();
    ConstraintSettings Read() noexcept;

    KVW::NumberEdit& Accuracy() noexcept { return accuracy_; }
    KVW::CheckBox& CutExcess() noexcept { return cut_; }

private:
    KVW::NumberEdit accuracy_;
    KVW::CheckBox cut_;
};

struct SolverSettings {
    bool avx;
    int32_t threads;
};

class SolverSettingsPage : public KVW::GroupBox {
public:
    static constexpr int32_t kMinThreads = 1, kMaxThreads = 12;

    // avxUsable: whether the system keeps the AVX state (asked at OnInit).
    explicit SolverSettingsPage(bool (*avxUsable)() = nullptr);
    void OnInit(KVW::Dialog* dialog) override;
    // False, leaving settings alone, when the thread limit is outside its
    // range or its text does not parse: the calculation must not start.
    bool Read(SolverSettings& settings) noexcept;

    KVW::CheckBox& Sse() noexcept { return sse_; }
    KVW::CheckBox& Avx() noexcept { return avx_; }
    SpinField& Threads() noexcept { return threads_; }

private:
    bool (*avxUsable_)();
    KVW::CheckBox sse_;
    KVW::CheckBox avx_;
    SpinField threads_;
};

} // namespace Pages
