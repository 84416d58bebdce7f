#include "engine/field2d/MemoryEstimate.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exceptions.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/solver/SolverTree.h"

namespace {

uint64_t Add(uint64_t a, uint64_t b) noexcept
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t Mul(uint64_t a, uint64_t b) noexcept
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t Extent(int32_t low, int32_t high) noexcept
{
    return high > low ? uint64_t(int64_t(high) - low) : 0;
}

// A node of the solver tree with nothing but the shared core: the splitting
// rule and the measure are the solver's own (SolverTreeCore.h), so the
// estimate follows the solver wherever its layout goes.
struct EstimateNode : TreeNodeCore<EstimateNode> {};

struct OverLimit {};

// Walks the tree depth first; a node's children are dropped once it is
// measured (a node looks only at its ancestors), so the walk holds one path.
class TreeMeasure {
public:
    TreeMeasure(int32_t order, uint64_t limit) : order_(order), limit_(limit) {}

    uint64_t bytes = 0;

    NodePtr<EstimateNode> Node(int32_t depth, CellPair low, CellPair high, EstimateNode* lowerY,
                               EstimateNode* upperY, EstimateNode* lowerX, EstimateNode* upperX)
    {
        return NewTreeNodeOf<EstimateNode>(
            depth, low, high, lowerY, upperY, lowerX, upperX,
            [&](EstimateNode& node) {
                SplitWindow(node, order_, true,
                            [&](CellPair lo, CellPair hi, EstimateNode* a, EstimateNode* b, EstimateNode* c,
                                EstimateNode* d) { return Node(depth + 1, lo, hi, a, b, c, d); });
                // Front and coupling blocks, then the right-hand side and
                // solution rows every node gets, and the node record itself.
                MeasureNode<AvxBuild>(node, order_);
                const uint64_t rows = Mul(2, PadRow<AvxBuild>(uint64_t(node.unknowns)));
                bytes = Add(bytes, Add(Mul(Add(node.weight, rows), sizeof(double)), sizeof(TreeNode)));
                if (bytes > limit_)
                    throw OverLimit{};
                node.left.reset();
                node.right.reset();
            });
    }

private:
    int32_t order_;
    uint64_t limit_;
};

// The bytes of the solver tree; past `limit` the walk stops and what was
// counted so far comes back with *partial set.
uint64_t SolverTreeBytes(int32_t order, CellPair low, CellPair high, uint64_t limit, bool* partial)
{
    TreeMeasure measure(order, limit);
    try {
        measure.Node(1, low, high, nullptr, nullptr, nullptr, nullptr);
    } catch (const OverLimit&) {
        *partial = true;
    } catch (const KVS::EOverflow&) {
        return UINT64_MAX;
    } catch (const std::bad_alloc&) {
        return UINT64_MAX;
    }
    return measure.bytes;
}

} // namespace

uint64_t FitMemoryEstimate::Total() const noexcept
{
    return Add(Add(coefficients, band), Add(solver, outputs));
}

uint64_t RowTableBytes(int64_t rows, int64_t cols, uint64_t recordBytes) noexcept
{
    if (rows <= 0 || cols <= 0)
        return 0;
    return Add(Mul(uint64_t(rows), sizeof(void*)), Mul(Mul(uint64_t(rows), uint64_t(cols)), recordBytes));
}

uint64_t LeastFlatField3DFitBytes(int32_t order, int32_t nz, int32_t ny, int32_t nx, int32_t nodesPerCell,
                                  uint32_t realBytes, bool direct) noexcept
{
    if (order < 2 || nz < 1 || ny < 1 || nx < 1)
        return 0;
    const uint64_t k = uint64_t(order) - 1;
    const uint64_t cz = uint64_t(nz) + k, cy = uint64_t(ny) + k, cx = uint64_t(nx) + k;
    const uint64_t coefficients = Mul(Mul(cz, cy), cx);
    // Offsets (dz in [-K, 0], dy and dx in [-K, K]), and the right-hand side.
    const uint64_t tables = (k + 1) * (2 * k + 1) * (2 * k + 1) + 1;
    uint64_t bytes = Add(Mul(coefficients, realBytes), Mul(Mul(coefficients, tables), sizeof(double)));
    if (nodesPerCell > 0) {
        const uint64_t a = uint64_t(nodesPerCell);
        const uint64_t nodes = Mul(Mul(Add(Mul(uint64_t(nz), a), 1), Add(Mul(uint64_t(ny), a), 1)),
                                   Add(Mul(uint64_t(nx), a), 1));
        bytes = Add(bytes, Mul(nodes, 4 * uint64_t(realBytes))); // a value and three gradient components
    }
    if (direct) {
        // The two shorter axes span the separator.
        const uint64_t longest = std::max(cz, std::max(cy, cx));
        const uint64_t across = longest == cx ? Mul(cz, cy) : longest == cy ? Mul(cz, cx) : Mul(cy, cx);
        const uint64_t m = Mul(k, across);
        bytes = Add(bytes, Mul(Mul(m, Add(m, 1)) / 2, sizeof(double)));
    }
    return bytes;
}

FitMemoryEstimate EstimateFlatFieldFit(int32_t order, CellPair low, CellPair high, int32_t cellRatio,
                                       uint32_t realBytes, uint64_t stopAbove)
{
    FitMemoryEstimate e;
    const uint64_t cellRows = Extent(low.row, high.row), cellCols = Extent(low.col, high.col);
    if (cellRows == 0 || cellCols == 0 || order < 2)
        return e;
    const uint64_t coefRows = cellRows + uint64_t(order) - 1, coefCols = cellCols + uint64_t(order) - 1;
    e.coefficients = RowTableBytes(int64_t(coefRows), int64_t(coefCols), realBytes);
    // One window table per neighbour offset of the lower half, and the
    // right-hand side.
    const uint64_t places = uint64_t(BandMatrix2D::AllocatedPlaces(order)) + 1;
    e.band = Mul(places, RowTableBytes(int64_t(coefRows), int64_t(coefCols), sizeof(double)));
    if (cellRatio > 0) {
        // GridNode: position, value and normal. The outcome that carries the
        // table to the client reads it where it is, so it is held once.
        const uint64_t nodeRows = Add(Mul(cellRows, uint64_t(cellRatio)), 1);
        const uint64_t nodeCols = Add(Mul(cellCols, uint64_t(cellRatio)), 1);
        e.outputs = nodeRows > INT64_MAX || nodeCols > INT64_MAX
                        ? UINT64_MAX
                        : RowTableBytes(int64_t(nodeRows), int64_t(nodeCols), 6 * uint64_t(realBytes));
    }
    const uint64_t others = Add(Add(e.coefficients, e.band), e.outputs);
    if (coefRows > INT32_MAX || coefCols > INT32_MAX) {
        e.solver = UINT64_MAX;
        return e;
    }
    if (others > stopAbove) {
        e.partial = true;
        return e;
    }
    // The solver works on the coefficient window.
    const CellPair coefLow = low;
    const CellPair coefHigh{int32_t(int64_t(low.row) + int64_t(coefRows)), int32_t(int64_t(low.col) + int64_t(coefCols))};
    e.solver = SolverTreeBytes(order, coefLow, coefHigh, stopAbove - others, &e.partial);
    return e;
}

uint64_t UsableMemoryBytes() noexcept
{
    if (const char* text = std::getenv("TESSARO_MEMORY_LIMIT"); text && *text) {
        char* end = nullptr;
        const unsigned long long limit = std::strtoull(text, &end, 10);
        if (*end == 0 && text[0] != '-')
            return limit;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    uint64_t bytes = pages > 0 && pageSize > 0 ? Mul(uint64_t(pages), uint64_t(pageSize)) : UINT64_MAX;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes)
        bytes = limit.rlim_cur;
    return bytes;
}

namespace {

bool LimitOverride(uint64_t& bytes) noexcept
{
    const char* text = std::getenv("TESSARO_MEMORY_LIMIT");
    if (!text || !*text || text[0] == '-')
        return false;
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(text, &end, 10);
    if (*end != 0)
        return false;
    bytes = limit;
    return true;
}

// The first number after `key` in a small text file ("MemAvailable:  123 kB"
// with key "MemAvailable:"; key "" for a file that is one number). False
// when the file or the key is missing or no number follows ("max").
bool ReadNumber(const char* path, const char* key, unsigned long long& value) noexcept
{
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[256];
    bool found = false;
    const size_t keyLength = std::strlen(key);
    while (!found && std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, keyLength) != 0)
            continue;
        char* end = nullptr;
        const char* digits = line + keyLength;
        while (*digits == ' ' || *digits == '\t')
            ++digits;
        if (*digits < '0' || *digits > '9')
            break;
        value = std::strtoull(digits, &end, 10);
        found = end != digits;
    }
    std::fclose(file);
    return found;
}

// What this process's memory control group still allows; false when no
// limit is found. The group's path comes from /proc/self/cgroup; inside a
// container the group may be mounted as the root of the hierarchy itself.
bool GroupRoom(uint64_t& room) noexcept
{
    std::FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (!file)
        return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\n")] = 0;
        const char* path = nullptr;
        const char *limitFile = nullptr, *usageFile = nullptr, *mount = nullptr;
        if (std::strncmp(line, "0::", 3) == 0) {
            path = line + 3;
            mount = "/sys/fs/cgroup";
            limitFile = "memory.max";
            usageFile = "memory.current";
        } else if (const char* memory = std::strstr(line, ":memory:")) {
            path = memory + 8;
            mount = "/sys/fs/cgroup/memory";
            limitFile = "memory.limit_in_bytes";
            usageFile = "memory.usage_in_bytes";
        } else {
            continue;
        }
        for (const char* folder : {path, ""}) {
            char limitPath[1024], usagePath[1024];
            std::snprintf(limitPath, sizeof limitPath, "%s%s/%s", mount, folder, limitFile);
            std::snprintf(usagePath, sizeof usagePath, "%s%s/%s", mount, folder, usageFile);
            unsigned long long limit = 0, usage = 0;
            if (!ReadNumber(limitPath, "", limit) || !ReadNumber(usagePath, "", usage))
                continue;
            // No limit reads as "max" (v2) or a huge page-rounded number (v1).
            if (limit >= (uint64_t(1) << 60))
                break;
            room = limit > usage ? limit - usage : 0;
            found = true;
            break;
        }
    }
    std::fclose(file);
    return found;
}

} // namespace

uint64_t AvailableMemoryBytes() noexcept
{
    uint64_t bytes = 0;
    if (LimitOverride(bytes))
        return bytes;
    bytes = UsableMemoryBytes();
    rlimit limit{};
    unsigned long long kb = 0;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        ReadNumber("/proc/self/status", "VmSize:", kb))
        bytes = std::min(bytes, limit.rlim_cur > Mul(kb, 1024) ? limit.rlim_cur - Mul(kb, 1024) : 0);
    if (ReadNumber("/proc/meminfo", "MemAvailable:", kb))
        bytes = std::min(bytes, Mul(kb, 1024));
    uint64_t room = 0;
    if (GroupRoom(room))
        bytes = std::min(bytes, room);
    return bytes;
}

std::string MemorySizeText(uint64_t bytes)
{
    if (bytes == UINT64_MAX)
        return "more than 16 EB";
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string DescribeFitMemory(const FitMemoryEstimate& e)
{
    const char* bound = e.partial ? "at least " : "about ";
    return bound + MemorySizeText(e.Total()) + " (coefficients " + MemorySizeText(e.coefficients) +
           ", normal equations " + MemorySizeText(e.band) + ", solver " + (e.partial ? "at least " : "") +
           MemorySizeText(e.solver) + ", outputs " + MemorySizeText(e.outputs) + ")";
}

void RequireMemoryForFlatFieldTask(int32_t mode, CellPair low, CellPair high, int32_t cellRatio, uint32_t realBytes)
{
    if (mode != 2 && mode != 3)
        return;
    const uint64_t usable = UsableMemoryBytes();
    if (EstimateFlatFieldFit(mode + 1, low, high, cellRatio, realBytes, usable).Total() > usable)
        throw KVS::EOutOfMemory();
}
