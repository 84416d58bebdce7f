// A progress item that is always due and asks to stop at its first report,
// recording where it was asked: for the tests that a long step hears a stop.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/progress/StageProgress.h"

class StopAtOnce final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return true;
    }
    uint32_t Interval() override { return 0; }
    std::vector<double> positions;
};
