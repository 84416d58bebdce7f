// Text-mode files as the Windows runtime keeps them: reading turns CR LF into
// LF, writing turns LF into CR LF, so files pass unchanged between the two
// builds. A lone CR is kept as it is.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/win/WinTypes.h"

namespace Win {

class TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(TextFile&& other) noexcept;
    TextFile& operator=(TextFile&& other) noexcept;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // mode as fopen's: "r", "w" or "a", optionally followed by "t"; binary
    // and update modes are refused (EINVAL). False with errno on failure.
    bool Open(const char* path, const char* mode);
    bool Open(const WCHAR* path, const char* mode);
    bool IsOpen() const { return file_ != nullptr; }
    // True when every byte written reached the file.
    bool Close();

    // Reading: EOF at the end or on an error.
    int GetChar();
    size_t Read(void* buffer, size_t size);
    // fgets: up to size - 1 characters, through the first LF; null at the end.
    char* GetLine(char* buffer, int size);

    bool PutChar(char c);
    size_t Write(const void* data, size_t size);
    bool PutString(const char* s);
    bool Flush();

    bool AtEnd() const;
    bool HasError() const;

private:
    FILE* file_ = nullptr;
};

} // namespace Win
