// The failures of reading a tagged or comma-separated text file. Each carries
// the line it was found on; none derives from another.
#pragma once

#include <cstdint>

#include "base/Exceptions.h"
#include "base/Strings.h"

namespace SplineTools {

// An element is missing, misplaced or has an invalid value.
struct ELoadFormat : KVS::EFileFormat {
    KVS::NarrowString message;
    ELoadFormat(int64_t line, KVS::NarrowString text) noexcept : KVS::EFileFormat(line), message(std::move(text)) {}
};

// A malformed tag, flag, colour or row.
struct ELoadFormatBrokedSyntax : KVS::EFileFormat {
    explicit ELoadFormatBrokedSyntax(int64_t line) noexcept : KVS::EFileFormat(line) {}
};

// The file ends inside a character or where more text is required.
struct ELoadFormatUnexpectedEOF : KVS::EFileFormat {
    explicit ELoadFormatUnexpectedEOF(int64_t line) noexcept : KVS::EFileFormat(line) {}
};

// An invalid UTF-8 byte sequence.
struct ELoadFormatBrokedEncode : KVS::EFileFormat {
    explicit ELoadFormatBrokedEncode(int64_t line) noexcept : KVS::EFileFormat(line) {}
};

// message followed by detail (either may be null).
ELoadFormat MakeLoadFormatError(int64_t line, const char* message, const char* detail = nullptr);

} // namespace SplineTools
