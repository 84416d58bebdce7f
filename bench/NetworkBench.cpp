// The exact intersection of a fault network as the network object builds it:
// for each fault in order IntersectFaultWithNetwork against the trimmed
// faults before it, then IntersectFaultNetwork over all of them. The faults
// are strips of 2 x k nodes (k cells) crossing near the middle of the scene:
// vertical walls in several directions and, optionally, one tilted sheet
// through all of them (whose crossings make triple points). "planar" walls
// are one facet each; "curved" walls bend at every column, one facet per
// cell.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_gen1/faults/NetworkIntersection.h"
#include "engine_gen1/faults/SourceFaults.h"

using namespace KVG;

namespace {

constexpr int32_t kCell = 15360;
constexpr int32_t kTop = 15728640 / 2;

struct Node {
    int32_t x, y, z0, z1;
};

SourceFault Strip(const std::vector<Node>& columns, bool sheet)
{
    std::vector<IntTriangle3> t;
    for (size_t k = 1; k < columns.size(); ++k) {
        const Node &p = columns[k - 1], &q = columns[k];
        // A wall spans z at one (x, y); a sheet spans y at one height.
        const IntPoint3 a = sheet ? IntPoint3{p.x, p.y, p.z0} : IntPoint3{p.x, p.y, p.z0};
        const IntPoint3 b = sheet ? IntPoint3{q.x, q.y, q.z0} : IntPoint3{q.x, q.y, q.z0};
        const IntPoint3 c = sheet ? IntPoint3{p.x, -p.y, p.z1} : IntPoint3{p.x, p.y, p.z1};
        const IntPoint3 d = sheet ? IntPoint3{q.x, -q.y, q.z1} : IntPoint3{q.x, q.y, q.z1};
        t.push_back(IntTriangle3{d, b, a});
        t.push_back(IntTriangle3{a, c, d});
    }
    KVS::DynArray<KVS::IntPair> groups = GroupCoplanarTriangles(t.data(), int32_t(t.size()));
    SourceFault f;
    f.Assign(int32_t(t.size()), groups.count, [&](IntTriangle3* items, KVS::IntPair* g) {
        std::memcpy(static_cast<void*>(items), t.data(), t.size() * sizeof(IntTriangle3));
        for (int32_t i = 0; i < groups.count; ++i)
            g[i] = groups.items[i];
    });
    KVS::DynArrayFree(groups);
    return f;
}

// Wall i of m: an exact integer direction, offset from the middle so that no
// three walls share a line, k cells long.
SourceFault MakeWall(int i, int k, bool curved)
{
    static const int dirs[][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {2, 1}};
    const int dx = dirs[i % 5][0], dy = dirs[i % 5][1];
    const int32_t step = kCell / std::max(std::abs(dx), std::abs(dy));
    const int32_t cx = 3 * kCell * i + 1234 * i, cy = -2 * kCell * i + 777 * i;
    std::vector<Node> c;
    for (int j = 0; j <= k; ++j) {
        const int32_t s = j - k / 2;
        int32_t x = cx + s * step * dx, y = cy + s * step * dy;
        if (curved) {
            // A gentle bend away from the line, different at every column.
            const int32_t off = int32_t(int64_t(s) * s * 37 % 4096);
            x += -dy * off;
            y += dx * off;
        }
        c.push_back({x, y, 0, kTop});
    }
    return Strip(c, false);
}

// z from a quarter to three quarters of the walls' height across x, spanning
// y from -half to +half of the scene.
SourceFault MakeSheet(int k)
{
    const int32_t half = (k / 2 + 8) * kCell;
    std::vector<Node> c;
    for (int j = 0; j <= k; ++j) {
        const int32_t x = -half + int32_t(int64_t(2) * half * j / k);
        c.push_back({x, -half, kTop / 4 + j * (kTop / 2 / k), kTop / 4 + j * (kTop / 2 / k) + kTop / 8});
    }
    return Strip(c, true);
}

struct Result {
    double first = 0, second = 0;
    int64_t trimmedTriangles = 0, finalTriangles = 0;
    bool failed = false;
};

Result Run(int walls, bool sheet, int k, bool curved, BoxRejection rejection)
{
    std::vector<SourceFault> sources;
    for (int i = 0; i < walls; ++i)
        sources.push_back(MakeWall(i, k, curved));
    if (sheet)
        sources.push_back(MakeSheet(k));
    const int32_t n = int32_t(sources.size());
    std::vector<TrimmedFault> trimmed;
    KVS::Array<TrimmedFault> final{};
    Result r;
    try {
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < n; ++i) {
            TrimmedFault t;
            IntersectFaultWithNetwork(t, i, sources.data(), n, trimmed.data(), i, rejection);
            trimmed.push_back(t);
            r.trimmedTriangles += t.itemCount;
        }
        const auto t1 = std::chrono::steady_clock::now();
        IntersectFaultNetwork(final, sources.data(), n, trimmed.data(), n, rejection);
        const auto t2 = std::chrono::steady_clock::now();
        r.first = std::chrono::duration<double>(t1 - t0).count();
        r.second = std::chrono::duration<double>(t2 - t1).count();
        for (const TrimmedFault& f : final)
            r.finalTriangles += f.itemCount;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        r.failed = true;
    } catch (...) {
        std::printf("failed\n");
        r.failed = true;
    }
    for (SourceFault& f : sources)
        f.Release();
    for (TrimmedFault& f : trimmed)
        f.Release();
    KVS::GroupedListArray::Clear(final);
    return r;
}

} // namespace

// network_bench [--no-boxes] [k ...]: --no-boxes hands every triangle pair
// to the exact tests, to show what the box rejection saves.
int main(int argc, char** argv)
{
    std::vector<int> ks;
    BoxRejection rejection = BoxRejection::On;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-boxes") == 0)
            rejection = BoxRejection::Off;
        else
            ks.push_back(std::atoi(argv[i]));
    }
    if (ks.empty())
        ks = {50, 100, 200, 500};
    std::printf("%-7s %6s %6s %6s %10s %10s %10s %10s\n", "walls", "faults", "k", "boxes", "trimmed", "final",
                "pass1 s", "pass2 s");
    for (bool curved : {false, true}) {
        for (int k : ks) {
            for (int walls : {2, 4}) {
                const Result r = Run(walls, true, k, curved, rejection);
                if (r.failed)
                    continue;
                std::printf("%-7s %6d %6d %6s %10lld %10lld %10.3f %10.3f\n", curved ? "curved" : "planar",
                            walls + 1, k, rejection == BoxRejection::On ? "on" : "off",
                            (long long)r.trimmedTriangles, (long long)r.finalTriangles, r.first, r.second);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
