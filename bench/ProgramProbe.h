// What the benchmarks that run the real program read of it from outside:
// settings from the environment, elapsed seconds, /proc files, and the
// job-control server the program started.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace BenchProbe {

using Clock = std::chrono::steady_clock;

inline int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

inline double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The bytes of a /proc file; empty when the process has gone (read through
// stdio: a stream's read of a file whose process ends under it throws).
inline std::string ProcFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// The process id of the job-control server `program` started as
// `<program> -embedding`; -1 when there is none.
inline int FindServer(const char* program)
{
    namespace fs = std::filesystem;
    const std::string want = std::string(program) + '\0' + "-embedding";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (ProcFile("/proc/" + name + "/cmdline").rfind(want, 0) == 0)
            return std::atoi(name.c_str());
    }
    return -1;
}

} // namespace BenchProbe
