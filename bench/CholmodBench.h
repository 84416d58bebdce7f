// What the solver benchmarks share: a symmetric matrix as compressed lower
// columns, CHOLMOD on it (with its own ordering or a given one) through
// OpenBLAS with a chosen thread count, measurements in child processes and
// their peak memory. Bench-only: the product never links CHOLMOD.
#pragma once

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cholmod.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor seconds of this process so far, all its threads, user and
// system: on a shared machine a steadier measure of work than the clock.
inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Csc {
    int32_t n = 0;
    std::vector<int32_t> start, row;
    std::vector<double> value;
};

// |A x - b| / |b| for the symmetric matrix stored as its lower columns.
inline double CscResidual(const Csc& a, const double* x, const std::vector<double>& b)
{
    std::vector<double> ax(size_t(a.n), 0.0);
    for (int32_t j = 0; j < a.n; ++j)
        for (int32_t k = a.start[j]; k < a.start[j + 1]; ++k) {
            const int32_t i = a.row[k];
            ax[i] += a.value[k] * x[j];
            if (i != j)
                ax[j] += a.value[k] * x[i];
        }
    double r2 = 0.0, b2 = 0.0;
    for (int32_t i = 0; i < a.n; ++i)
        r2 += (ax[i] - b[i]) * (ax[i] - b[i]), b2 += b[i] * b[i];
    return std::sqrt(r2 / b2);
}

// OpenBLAS through whatever libblas.so.3 CHOLMOD loaded. CHOLMOD's own
// OpenMP loops (the assembly of updates into supernodes) ask for a thread
// count built into the library (4 in Debian's build), which neither
// OMP_NUM_THREADS nor omp_set_num_threads overrides; for one thread, or
// without ompLoops, they are made serial by allowing no active parallel
// level at all.
//
// Those loops are one parallel region per descendant of a supernode that
// is large enough, hundreds of thousands of small regions, run between the
// BLAS calls. On processors of their own their four threads beside
// OpenBLAS's make seven busy threads, which fits; pinned to four processors
// it does not: libgomp's workers spin at each region's barrier and
// OpenBLAS's spin in sched_yield after each call, so every region waits
// for a time slice of a thread that was pushed off its processor (a
// 1000 x 1000 cubic factorisation had not ended after six minutes, against
// seconds). The serial loops with BLAS on all the threads are CHOLMOD's
// fastest form on a given set of processors (solver_bench, bench/README.md).
inline void SetBlasThreads(int32_t threads, bool ompLoops = true)
{
    using SetFn = void (*)(int);
    if (auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
        set(threads);
    if (threads == 1 || !ompLoops)
        if (auto levels = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
            levels(0);
}

inline const char* BlasName()
{
    using ConfigFn = char* (*)();
    if (auto config = reinterpret_cast<ConfigFn>(dlsym(RTLD_DEFAULT, "openblas_get_config")))
        return config();
    return "not OpenBLAS: CHOLMOD figures are not comparable";
}

struct Result {
    double analyse = 0; // ordering and symbolic analysis (CHOLMOD)
    double factor = 0;  // factorisation with one solve
    double solve = 0;   // one more solve from the kept factor
    double peakMb = 0;  // the solver's own peak above its input
    double residual = 0;
    double nnzL = 0;
    double flops = 0;   // of the factorisation, as CHOLMOD counts them
    double cpu = 0;     // processor seconds of analyse and factor
    uint64_t bits = 0;  // a hash of the solution's bits, where a bench forms one
    bool ok = false;
    double Total() const { return analyse + factor; }
};

// Resident megabytes now, and the peak since the last ResetPeak (VmRSS and
// VmHWM; a forked child starts with its parent's figures, so each
// measurement resets the peak once its inputs exist).
inline double StatusMb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0.0;
    char line[256];
    double kb = 0.0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0)
            kb = std::atof(line + n);
    std::fclose(f);
    return kb / 1024.0;
}

inline double ResetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return StatusMb("VmRSS:");
}

inline double ExtraPeakMb(double before)
{
    const double after = StatusMb("VmHWM:");
    return after > before ? after - before : 0.0;
}

// perm empty: CHOLMOD's default ordering choice. perm[k] is the unknown
// eliminated k-th.
// ompLoops: CHOLMOD's own OpenMP loops as the library has them (see
// SetBlasThreads).
inline Result RunCholmod(const Csc& a, const std::vector<double>& b, const std::vector<int32_t>& perm,
                         int32_t threads, bool ompLoops = true)
{
    Result r;
    SetBlasThreads(threads, ompLoops);
    cholmod_common c;
    cholmod_start(&c);
    cholmod_sparse m{};
    m.nrow = m.ncol = size_t(a.n);
    m.nzmax = a.row.size();
    m.p = const_cast<int32_t*>(a.start.data());
    m.i = const_cast<int32_t*>(a.row.data());
    m.x = const_cast<double*>(a.value.data());
    m.stype = -1;
    m.itype = CHOLMOD_INT;
    m.xtype = CHOLMOD_REAL;
    m.dtype = CHOLMOD_DOUBLE;
    m.sorted = 1;
    m.packed = 1;
    cholmod_dense* rhs = cholmod_zeros(size_t(a.n), 1, CHOLMOD_REAL, &c);
    std::memcpy(rhs->x, b.data(), b.size() * sizeof(double));
    const double before = ResetPeak();
    const double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    cholmod_factor* l = nullptr;
    if (perm.empty()) {
        l = cholmod_analyze(&m, &c);
    } else {
        c.nmethods = 1;
        c.method[0].ordering = CHOLMOD_GIVEN;
        l = cholmod_analyze_p(&m, const_cast<int32_t*>(perm.data()), nullptr, 0, &c);
    }
    r.analyse = Seconds(start);
    start = std::chrono::steady_clock::now();
    cholmod_factorize(&m, l, &c);
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, l, rhs, &c);
    r.factor = Seconds(start);
    r.cpu = CpuSeconds() - cpu;
    start = std::chrono::steady_clock::now();
    cholmod_dense* x2 = cholmod_solve(CHOLMOD_A, l, rhs, &c);
    r.solve = Seconds(start);
    r.peakMb = ExtraPeakMb(before);
    if (x && c.status == CHOLMOD_OK) {
        r.residual = CscResidual(a, static_cast<const double*>(x->x), b);
        r.nnzL = c.lnz;
        r.flops = c.fl;
        r.ok = true;
    }
    cholmod_free_dense(&x, &c);
    cholmod_free_dense(&x2, &c);
    cholmod_free_dense(&rhs, &c);
    cholmod_free_factor(&l, &c);
    cholmod_finish(&c);
    return r;
}

// Runs one measurement in a child process: its own peak memory, and a
// failure (out of memory, a crash, the time limit) costs only that row.
inline Result InChild(const std::function<Result()>& run, int timeLimitSeconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        return Result{};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(unsigned(timeLimitSeconds));
        Result r{};
        try {
            r = run();
        } catch (...) {
            r.ok = false;
        }
        const ssize_t w = write(fds[1], &r, sizeof r);
        _exit(w == ssize_t(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    Result r{};
    if (pid < 0 || read(fds[0], &r, sizeof r) != ssize_t(sizeof r))
        r = Result{};
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return r;
}

// FNV-1a over the bits of the doubles: two builds that give the same hash
// gave the same solution to the last bit.
inline uint64_t BitsHash(const double* x, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v;
        std::memcpy(&v, x + i, sizeof v);
        for (int b = 0; b < 8; ++b)
            h = (h ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
    }
    return h;
}

inline std::vector<int32_t> ParseList(const char* text)
{
    std::vector<int32_t> v;
    for (const char* p = text; *p;) {
        v.push_back(std::atoi(p));
        while (*p && *p != ',')
            ++p;
        if (*p == ',')
            ++p;
    }
    return v;
}

} // namespace bench
