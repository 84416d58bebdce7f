// The dense kernels of the direct factorisations against the system BLAS's
// DGEMM, on one thread: the packed dot tiles (AVX-512 and AVX2 where the
// processor runs them) on operands that stay in the caches, and DGEMM
// (C -= A B^T, the product of a front update) on square blocks of a front's
// size. GFlop/s count a multiply-add as two.
//
//   kernel_bench [--len N] [--seconds S]
//
// Pin it to one processor (taskset -c N) on a shared machine.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "CholmodBench.h"
#include "engine/kernels/PackedDots.h"
#include "engine/kernels/VectorKernels.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using PackedFn = void (*)(const double* const*, int32_t, const double*, int32_t, int32_t, double*, int32_t) noexcept;

// n doubles on whole cache lines, as the solvers' packing rooms are (a
// vector's block of this size starts 16 bytes past a page, and there half
// of a packed element's 32-byte loads cross a line: the tile ran 15 % slower
// on such rows, a cost the solvers never pay).
struct Lines {
    explicit Lines(size_t n)
        : data(static_cast<double*>(std::aligned_alloc(64, (n * sizeof(double) + 63) / 64 * 64)))
    {
        if (!data)
            std::abort();
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;
    ~Lines() { std::free(data); }
    double* const data;
};

// A panel of `rows` rows brought against `cols` packed columns over len
// elements, again and again for about `seconds`.
double PackedRate(PackedFn fn, int32_t rows, int32_t cols, int32_t len, double seconds)
{
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const size_t nx = size_t(rows) * len;
    const size_t np = size_t((cols + kPackedColumns - 1) / kPackedColumns) * kPackedColumns * len;
    Lines x(nx), packed(np), out(size_t(rows) * cols);
    for (size_t i = 0; i < nx; ++i)
        x.data[i] = u(gen);
    for (size_t i = 0; i < np; ++i)
        packed.data[i] = u(gen);
    std::fill(out.data, out.data + size_t(rows) * cols, 0.0);
    std::vector<const double*> xs(rows);
    for (int32_t r = 0; r < rows; ++r)
        xs[r] = x.data + size_t(r) * len;
    int64_t reps = 0;
    const auto t0 = Clock::now();
    double t = 0;
    do {
        for (int32_t q0 = 0; q0 < rows; q0 += kPackedTileRows)
            for (int32_t g = 0; g * kPackedColumns < cols; ++g)
                fn(xs.data() + q0, std::min(kPackedTileRows, rows - q0), packed.data + size_t(g) * kPackedColumns * len,
                   std::min(kPackedColumns, cols - g * kPackedColumns), len,
                   out.data + size_t(q0) * cols + g * kPackedColumns, cols);
        ++reps;
    } while ((t = Seconds(t0)) < seconds);
    return 2.0 * rows * cols * double(len) * reps / t * 1e-9;
}

using DgemmFn = void (*)(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                         const int*, const double*, const int*, const double*, double*, const int*);

// C(m x m) -= A(m x k) B(m x k)^T, column-major, again and again.
double DgemmRate(DgemmFn dgemm, int m, int k, double seconds)
{
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(size_t(m) * k), b(size_t(m) * k), c(size_t(m) * m, 0.0);
    for (double& v : a)
        v = u(gen);
    for (double& v : b)
        v = u(gen);
    const double minus = -1.0, one = 1.0;
    int64_t reps = 0;
    const auto t0 = Clock::now();
    double t = 0;
    do {
        dgemm("N", "T", &m, &m, &k, &minus, a.data(), &m, b.data(), &m, &one, c.data(), &m);
        ++reps;
    } while ((t = Seconds(t0)) < seconds);
    return 2.0 * m * double(m) * k * reps / t * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    int32_t len = kPackedSegment;
    double seconds = 1.0;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--len") == 0 && k + 1 < argc)
            len = std::max(1, std::atoi(argv[++k]));
        else if (std::strcmp(argv[k], "--seconds") == 0 && k + 1 < argc)
            seconds = std::max(0.05, std::atof(argv[++k]));
    }
    // The BLAS CHOLMOD would load, loaded by name: nothing here calls it directly.
    void* blas = dlopen("libblas.so.3", RTLD_NOW | RTLD_GLOBAL);
    bench::SetBlasThreads(1);
    std::printf("BLAS: %s\n", blas ? bench::BlasName() : "none loaded");
    std::printf("| kernel | shape | GFlop/s |\n|---|---|---|\n");
    if (IsPackedDotsUsable()) {
        std::printf("| packed AVX2 | 12 x 16 x %d | %.1f |\n", len,
                    PackedRate(&AddPackedDotsAvx2, kPackedTileRows, kPackedColumns, len, seconds));
        std::printf("| packed AVX2 | 240 x 256 x %d | %.1f |\n", len,
                    PackedRate(&AddPackedDotsAvx2, 240, 256, len, seconds));
    }
    if (IsPackedDotsAvx512()) {
        std::printf("| packed AVX-512 | 12 x 16 x %d | %.1f |\n", len,
                    PackedRate(&AddPackedDotsAvx512, kPackedTileRows, kPackedColumns, len, seconds));
        std::printf("| packed AVX-512 | 240 x 256 x %d | %.1f |\n", len,
                    PackedRate(&AddPackedDotsAvx512, 240, 256, len, seconds));
    }
    if (auto dgemm = reinterpret_cast<DgemmFn>(blas ? dlsym(blas, "dgemm_") : nullptr))
        for (const int m : {256, 1024, 2048})
            std::printf("| DGEMM | %d x %d x 256 | %.1f |\n", m, m, DgemmRate(dgemm, m, 256, seconds));
    else
        std::printf("(no dgemm_ in the loaded libraries)\n");
    if (blas)
        dlclose(blas);
    return 0;
}
