// A progress item for the tests of the 3D solvers: always due, it records
// every position it is sent and asks to stop at report stopAt (never when 0).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/progress/StageProgress.h"

struct CountingProgress final : StageProgress {
    int stopAt = 0;
    int reports = 0;
    std::vector<double> positions;
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return ++reports == stopAt;
    }
    uint32_t Interval() override { return 0; }
};
