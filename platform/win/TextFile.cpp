/*
 * Wraps a C stream as a text file with CRLF line ends on disk and plain '\n' in memory. Reads go
 * through GetChar and writes through PutChar, which do the translation, so the counts returned are
 * characters in memory, not bytes in the file. The object owns its stream and closes it on
 * destruction, reopening or move assignment.
 */
#include "platform/win/TextFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win/Utf.h"

namespace Win {

TextFile::~TextFile() { Close(); }

TextFile::TextFile(TextFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }

TextFile& TextFile::operator=(TextFile&& other) noexcept
{
    if (this != &other) {
        Close();
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

bool TextFile::Open(const char* path, const char* mode)
{
    Close();
    // Only r, w or a, alone or followed by t, is accepted; "rb" and "r+" fail with EINVAL. The
    // file open before is closed by then.
    if (!path || !mode || !(mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') ||
        !(mode[1] == '\0' || (mode[1] == 't' && mode[2] == '\0'))) {
        errno = EINVAL;
        return false;
    }
    const char m[] = {mode[0], 'e', '\0'}; // never inherited by child processes
    file_ = fopen(path, m);
    return file_ != nullptr;
}

bool TextFile::Open(const WCHAR* path, const char* mode)
{
    if (!path) {
        errno = EINVAL;
        return false;
    }
    size_t n = 0;
    while (path[n])
        ++n;
    // The first call only measures, the second fills exactly that many bytes.
    const size_t bytes = Detail::Utf16ToUtf8(path, n, nullptr, 0);
    char* narrow = static_cast<char*>(malloc(bytes + 1));
    if (!narrow) {
        errno = ENOMEM;
        return false;
    }
    Detail::Utf16ToUtf8(path, n, narrow, bytes);
    narrow[bytes] = '\0';
    const bool ok = Open(narrow, mode);
    // Kept across free so that the caller sees the reason fopen failed.
    const int e = errno;
    free(narrow);
    errno = e;
    return ok;
}

bool TextFile::Close()
{
    if (!file_)
        return true;
    // An error from an earlier read or write still makes Close return false, even when fclose
    // succeeds.
    const bool ok = !ferror(file_);
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}

int TextFile::GetChar()
{
    if (!file_)
        return EOF;
    const int c = getc(file_);
    if (c != '\r')
        return c;
    // Only a pair becomes '\n'. For "\r\r\n" the second '\r' is pushed back, giving '\r' and then
    // '\n'.
    const int next = getc(file_);
    if (next == '\n')
        return '\n';
    if (next != EOF)
        ungetc(next, file_);
    return '\r';
}

size_t TextFile::Read(void* buffer, size_t size)
{
    auto* out = static_cast<char*>(buffer);
    size_t n = 0;
    while (n < size) {
        const int c = GetChar();
        if (c == EOF)
            break;
        out[n++] = static_cast<char>(c);
    }
    return n;
}

char* TextFile::GetLine(char* buffer, int size)
{
    if (size <= 0)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        const int c = GetChar();
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // Null means the input ended before any character. The '\n' is kept, and a long line continues
    // in the next call: with size 4, "abcdef\n" comes as "abc", "def", "\n". Size 1 reads nothing
    // and gives an empty string.
    if (n == 0 && size > 1)
        return nullptr;
    buffer[n] = '\0';
    return buffer;
}

bool TextFile::PutChar(char c)
{
    if (!file_)
        return false;
    if (c == '\n' && putc('\r', file_) == EOF)
        return false;
    return putc(static_cast<unsigned char>(c), file_) != EOF;
}

size_t TextFile::Write(const void* data, size_t size)
{
    const auto* in = static_cast<const char*>(data);
    size_t n = 0;
    // Stops at the first failure; "a\nb" returns 3 while 4 bytes go out.
    while (n < size && PutChar(in[n]))
        ++n;
    return n;
}

bool TextFile::PutString(const char* s)
{
    const size_t n = strlen(s);
    return Write(s, n) == n;
}

bool TextFile::Flush() { return file_ && fflush(file_) == 0; }

// True only after a read has run into the end, not once the last character was returned. A closed
// file counts as ended.
bool TextFile::AtEnd() const { return !file_ || feof(file_); }

bool TextFile::HasError() const { return !file_ || ferror(file_); }

} // namespace Win
