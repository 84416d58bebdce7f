// The extended front of a process tree node, shared by its chunk table and
// its worker: t front rows, then the link rows up to the longest link, then
// (when there are group rows) one column step per front column for the
// reduced group rows, then the n group rows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/Exceptions.h"
#include "engine/process/ProcessSolver.h"

struct ProcessFrontLayout {
    int32_t t = 0;
    int32_t linkEnd = 0;
    int32_t columnEnd = 0;
    int32_t end = 0;

    // KVS::EOverflow when the extended front does not fit int32.
    ProcessFrontLayout(const ProcessTreeNode& node, int32_t rows)
    {
        int64_t longest = 0;
        for (const ProcessLink& link : node.links)
            if (link.active)
                longest = std::max<int64_t>(longest, link.unknowns);
        const int64_t a = node.unknowns;
        const int64_t b = a + longest;
        const int64_t c = b + (rows > 0 ? a : 0);
        const int64_t d = c + rows;
        if (d > INT32_MAX)
            throw KVS::EOverflow();
        t = int32_t(a);
        linkEnd = int32_t(b);
        columnEnd = int32_t(c);
        end = int32_t(d);
    }
};
