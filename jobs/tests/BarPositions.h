// What an in-process worker reports to its bar, for the workspaces' model
// tests: every report recorded, and the check that the positions run up
// the bar's 0 .. 500 as the bar keeps them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/progress/StageProgress.h"

// Every report the worker makes, due or not.
class RecordingBarProgress final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return false;
    }
    uint32_t Interval() override { return 0; }
    std::vector<double> positions;
};

// Some positions inside the bar, the last ones past its middle, none beyond.
inline void ExpectAcrossTheBar(const std::vector<double>& positions)
{
    ASSERT_FALSE(positions.empty());
    const double most = *std::max_element(positions.begin(), positions.end());
    EXPECT_GT(most, 250.0);
    EXPECT_LE(most, 500.0);
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](double p) { return p > 1.0 && p < 499.0; }));
    EXPECT_GE(*std::min_element(positions.begin(), positions.end()), 0.0);
}
