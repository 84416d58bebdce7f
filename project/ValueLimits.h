// The values a project file may hold: for every number that a parameter page
// edits, the range that page accepts. A file with a value outside it is
// refused at the line of that value, as every other defect of the file is,
// so that no part of the program meets a grid, a weight or an angle that it
// could never have been given.
#pragma once

#include <cstdint>

#include "project/FormatWriter.h"
#include "project/TextReader.h"

// The range of an integer element, both ends included. message: the load
// error, or null for "Значение <name> должно быть в интервале от <min> до <max>.".
// label: the field as the page that edits it calls it, which a refusal to
// save names; refusal: that refusal when it is not the range sentence.
struct IntLimit {
    const char* name;
    int32_t min;
    int32_t max;
    const char* message;
    const char* label;
    const char* refusal;
};

// The range of a float element: max included, min included unless minOpen.
// Every range is finite, so infinities and NaN are always refused.
struct FloatLimit {
    const char* name;
    float min;
    float max;
    bool minOpen;
    const char* label; // as for IntLimit

    bool Accepts(float value) const noexcept { return (minOpen ? value > min : value >= min) && value <= max; }
};

// The range of the element of that name; KVS::EInternal for a name that has none.
const IntLimit& IntLimitOf(const char* name);
const FloatLimit& FloatLimitOf(const char* name);

// The load error of a value outside the range, naming the file's element.
KVS::NarrowString LimitMessage(const IntLimit& limit);
KVS::NarrowString LimitMessage(const FloatLimit& limit);
// The refusal to save such a value, naming the field as its page labels it.
KVS::NarrowString SaveRefusal(const IntLimit& limit);
KVS::NarrowString SaveRefusal(const FloatLimit& limit);

// TextReader::ReadInt and ReadFloat that refuse a value outside the range of
// the element's name with SplineTools::ELoadFormat at the line of its text.
int64_t ReadLimitedInt(TextReader& reader, const char* name, int32_t& value);
int64_t ReadLimitedFloat(TextReader& reader, const char* name, float& value);

// FormatWriter::WriteInt and WriteFloat that refuse, with
// SplineTools::ELoadFormat at line 0 (carrying SaveRefusal) and before
// anything is written, a value that the reader would refuse: a file is not
// saved if it would not load.
void WriteLimitedInt(FormatWriter& writer, const char* name, int32_t value);
void WriteLimitedFloat(FormatWriter& writer, const char* name, float value);
