// The memory a flat 2D field fit and its outputs take, estimated before
// anything is allocated: a size the machine cannot hold is refused at once,
// instead of after minutes of allocating and touching pages.
//
// The estimate counts what grows with the window: the coefficient table, the
// band of the normal equations, the fronts and coupling blocks of the
// nested-dissection solver (measured with the solver's own splitting rule)
// and the node tables of the outputs. Constraint rows, which depend on the
// data, and the input records, which the caller already holds, are left out.
#pragma once

#include <cstdint>
#include <string>

#include "engine/spline/GridMetric2D.h"

struct FitMemoryEstimate {
    uint64_t coefficients = 0; // the field's coefficient table
    uint64_t band = 0;         // the band matrix and right-hand side of the normal equations
    uint64_t solver = 0;       // fronts, coupling blocks, right-hand sides and nodes of the solver tree
    uint64_t outputs = 0;      // the node table of the relief
    // The solver was not measured to the end (the estimate passed its stop):
    // solver, and so Total(), are lower bounds.
    bool partial = false;

    // The sum, UINT64_MAX when it does not fit.
    uint64_t Total() const noexcept;
};

// A fit over the cell window [low, high) with `order` coefficients per cell
// and axis (3: quadratic, 4: cubic), reals of realBytes, and nodes sampled at
// cellRatio per cell. Parts too large to count are UINT64_MAX. The solver
// tree is not walked once the other parts exceed stopAbove, nor further than
// needed to exceed it: Total() > stopAbove is all that is known then, and
// the estimate is marked partial.
// Windows or ratios the engine refuses count as empty.
FitMemoryEstimate EstimateFlatFieldFit(int32_t order, CellPair low, CellPair high, int32_t cellRatio,
                                       uint32_t realBytes, uint64_t stopAbove = UINT64_MAX);

// Bytes of a table of rows x cols records of recordBytes, row pointers
// included; UINT64_MAX when it does not fit, 0 for an empty table.
uint64_t RowTableBytes(int64_t rows, int64_t cols, uint64_t recordBytes) noexcept;

// The bytes a computation may take: the machine's physical memory, or less
// when the process's address space is limited. TESSARO_MEMORY_LIMIT (a count
// of bytes) replaces it, so tests can see the refusal without huge sizes.
uint64_t UsableMemoryBytes() noexcept;

// The bytes a computation starting now may still take: the least of
// UsableMemoryBytes() less the address space this process already holds
// (when limited), the memory the kernel reports available (MemAvailable),
// and what this process's memory control group still allows (cgroup v2
// memory.max less memory.current, v1 memory.limit_in_bytes less
// memory.usage_in_bytes). TESSARO_MEMORY_LIMIT replaces it as it replaces
// UsableMemoryBytes(). The server compares a fit's peak with it before the
// fit allocates, so that a fit the memory cannot hold fails with
// KVS::EOutOfMemory instead of being killed.
uint64_t AvailableMemoryBytes() noexcept;

// A size for people: "512 bytes", "3.4 MB", "12.0 GB" (powers of 1024).
std::string MemorySizeText(uint64_t bytes);

// "about 13.2 GB (coefficients 0.2 GB, normal equations 5.2 GB, solver 7.0 GB,
// outputs 0.8 GB)"; "at least" for a partial estimate.
std::string DescribeFitMemory(const FitMemoryEstimate& estimate);

// What a flat 3D fit of nz x ny x nx cells needs at least, before it is
// asked for: the coefficient table (reals of realBytes), the band tables of
// the normal equations (one per offset of the lower half, and the right-hand
// side, in double), the value and gradient grids sampled at nodesPerCell per
// cell, and for the direct solver the packed lower triangle of the first
// separator, the K = order - 1 coefficient layers across the middle of the
// longest axis, which the factorisation holds densely. A lower bound: the
// other fronts come on top. UINT64_MAX when it does not fit; 0 for an empty
// box or an order below 2.
uint64_t LeastFlatField3DFitBytes(int32_t order, int32_t nz, int32_t ny, int32_t nx, int32_t nodesPerCell,
                                  uint32_t realBytes, bool direct) noexcept;

// The check at the start of a flat 2D task run of `mode` (2: quadratic,
// 3: cubic; other modes are refused by the run itself and pass here):
// KVS::EOutOfMemory when the fit would need more than UsableMemoryBytes().
void RequireMemoryForFlatFieldTask(int32_t mode, CellPair low, CellPair high, int32_t cellRatio,
                                   uint32_t realBytes);
