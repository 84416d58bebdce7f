// The ways a registry file is found damaged on disk, for the tests of every
// program that must tell the user about it. Applied to a store that no
// connection holds open (so no -wal file carries its pages).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace storedamage {

enum class Kind { Truncated, GarbledPages, GarbledHeader, NotADatabase, FolderInItsPlace };

struct Case {
    const char* name;
    Kind kind;
};

inline const Case kCases[] = {
    {"truncated", Kind::Truncated},
    {"garbled pages", Kind::GarbledPages},
    {"garbled header", Kind::GarbledHeader},
    {"not a database", Kind::NotADatabase},
    {"folder in its place", Kind::FolderInItsPlace},
};

inline std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Bytes [from, to) replaced by noise that is the same on every run.
inline void Garble(std::vector<char>& bytes, size_t from, size_t to)
{
    std::mt19937 noise(20260501u);
    for (size_t i = from; i < to && i < bytes.size(); ++i)
        bytes[i] = char(noise());
}

// Damages the store file at `path`; false when the file is too small to be a
// store with tables (the test then proves nothing).
inline bool Apply(Kind kind, const std::string& path)
{
    namespace fs = std::filesystem;
    std::vector<char> bytes = ReadAll(path);
    if (bytes.size() < 100)
        return false;
    // Big-endian page size at offset 16 of the header.
    const size_t page = (size_t(uint8_t(bytes[16])) << 8) | uint8_t(bytes[17]);
    if (page < 512 || bytes.size() < 3 * page)
        return false;
    switch (kind) {
    case Kind::Truncated:
        bytes.resize(page + page / 2);
        break;
    case Kind::GarbledPages:
        Garble(bytes, page, bytes.size());
        break;
    case Kind::GarbledHeader:
        Garble(bytes, 0, page);
        break;
    case Kind::NotADatabase: {
        const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID]\r\n";
        bytes.assign(text.begin(), text.end());
        break;
    }
    case Kind::FolderInItsPlace:
        fs::remove(path);
        fs::create_directory(path);
        fs::create_directory(fs::path(path) / "inside");
        return true;
    }
    WriteAll(path, bytes);
    return true;
}

// What the user is told to do: the file moved aside with its log files.
inline void MoveAside(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::rename(path, path + ".damaged");
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
}

} // namespace storedamage
