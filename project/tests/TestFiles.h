// Scratch files for the reader and project tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace testfiles {

// A folder of its own for the running test, removed with the object.
class ScratchDir {
public:
    // Needs a running test, because the folder name comes from gtest's current test info. The
    // result is base/project-PID/Suite.Test, so parallel processes and different tests do not meet
    // in one folder.
    ScratchDir()
    {
        const char* tmp = std::getenv("TESSARO_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = (tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path()) /
                ("project-" + std::to_string(getpid())) / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // The error_code overloads keep the destructor from throwing. Owner rights are restored first,
    // since a test may have taken them away and removal would then fail. The final remove is not
    // recursive, so the process's folder survives while another test's folder is in it.
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
        // The process's folder goes with its last test.
        std::filesystem::remove(path_.parent_path(), ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    // The temporary stream closes at the end of its statement, so the bytes are on disk before the
    // path is returned.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Expects well-formed UTF-8, since lead and continuation bytes are not checked.
inline std::u16string Wide(const std::string& utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if (c < 0xE0) { cp = c & 0x1F; n = 2; }
        else if (c < 0xF0) { cp = c & 0x0F; n = 3; }
        else { cp = c & 0x07; n = 4; }
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which gives the pair 0xD83D, 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace testfiles
