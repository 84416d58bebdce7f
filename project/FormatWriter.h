// Writes the tagged text that TextReader reads back: one tag or element per
// line, indented by one tab per open element. Texts are written as they are,
// without escaping; the caller makes sure they can be read back.
#pragma once

#include <cstdint>

#include "platform/win/TextFile.h"

using COLORREF = uint32_t; // 0x00BBGGRR

class FormatWriter {
public:
    // The file is open for writing as text; the writer neither owns nor closes it.
    explicit FormatWriter(Win::TextFile& file) noexcept : file_(file) {}

    // Open and OpenWithAttribute throw EOverflow when the depth is INT_MAX.
    void Open(const char* name);
    // <name attribute='value'>
    void OpenWithAttribute(const char* name, const char* attribute, const char* value);
    void Close(const char* name);
    void WriteInt(const char* name, int32_t value);
    // Fixed notation with six decimals, '.' whatever the process locale.
    void WriteFloat(const char* name, float value);
    void WriteText(const char* name, const char* text);
    // #RRGGBB, upper-case.
    void WriteColour(const char* name, COLORREF colour);

    int32_t Depth() const noexcept { return depth_; }
    Win::TextFile& File() const noexcept { return file_; }

private:
    void Indent();
    void Element(const char* name, const char* text, size_t length);
    void Put(const char* bytes, size_t n);
    void Deeper();

    Win::TextFile& file_;
    int32_t depth_ = 0;
};
