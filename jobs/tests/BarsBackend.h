// A test backend whose progress bars keep their range and position and
// every position they were given.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ui/CommCtrl.h"
#include "ui/tests/FrameworkTestSupport.h"

// Answers the range and position messages of progress controls from a map keyed by window, and
// passes every other message on to ControlsBackend.
class BarsBackend : public FwTest::ControlsBackend {
public:
    struct Bar {
        int32_t minimum = 0;
        int32_t maximum = 100;
        int32_t position = 0;
        // Positions after clamping, repeats included: with a range of 0 to 500, a request for 600
        // is recorded as 500.
        std::vector<int32_t> history;
    };
    // Entries appear at a progress window's first message and are not erased here, so a history
    // outlives its window.
    std::map<HWND, Bar> bars;

    LRESULT ControlMessage(Ui::SystemClass kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (kind == Ui::SystemClass::Progress) {
            Bar& b = bars[hwnd];
            switch (msg) {
            case PBM_SETRANGE32:
                b.minimum = static_cast<int32_t>(wParam);
                b.maximum = static_cast<int32_t>(lParam);
                return 0;
            case PBM_SETPOS: {
                const int32_t old = b.position;
                // Only the low 32 bits count, so 0xFFFFFFFF is read as -1 and then raised to the
                // minimum; std::clamp needs minimum <= maximum.
                b.position = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(wParam)), b.minimum, b.maximum);
                b.history.push_back(b.position);
                return old;
            }
            case PBM_GETPOS:
                return b.position;
            default:
                break;
            }
        }
        return ControlsBackend::ControlMessage(kind, hwnd, msg, wParam, lParam);
    }
};

