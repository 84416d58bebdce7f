#include "project/ValueLimits.h"

#include <cfloat>
#include <cstring>

#include "base/Exceptions.h"
#include "platform/win/Crt.h"

namespace {

// Numbers that only have to be numbers: the pages take whatever their edits
// parse, which is always finite.
constexpr float kLowest = -FLT_MAX;
constexpr float kHighest = FLT_MAX;

constexpr IntLimit kIntLimits[] = {
    // The grid page: cells along each axis, the output grid multiplier.
    {"cellsX", 1, 2000, nullptr},
    {"cellsY", 1, 2000, nullptr},
    // Also the multiplier of an attribute field, from the base-parameter page.
    {"cellsMul", 1, 6, nullptr},
    // The two spline degrees the grid page offers.
    {"basePower", 2, 3, "Значение basePower должно быть равно 2 или 3."},
    // The stochastic panels' count of variations.
    {"varCount", 1, 1000, nullptr},
};

constexpr FloatLimit kFloatLimits[] = {
    // The domain page; each pair is further checked to be in order.
    {"minX", kLowest, kHighest, false},
    {"maxX", kLowest, kHighest, false},
    {"minY", kLowest, kHighest, false},
    {"maxY", kLowest, kHighest, false},
    {"minValue", kLowest, kHighest, false},
    {"maxValue", kLowest, kHighest, false},
    {"gridAngle", kLowest, kHighest, false},
    // The template editor's four weights.
    {"ws", kLowest, kHighest, false},
    {"wg", kLowest, kHighest, false},
    {"wd", kLowest, kHighest, false},
    {"wp", kLowest, kHighest, false},
    // The weight edits of the surface panels keep only weights above 0; the
    // relief anisotropy edit turns anything else into 0.
    {"wDivGrad", 0.0f, kHighest, true},
    {"wStohastic", 0.0f, kHighest, true},
    {"reliefAnizotropy", 0.0f, kHighest, false},
    // The anisotropy dial: direction in degrees and strength.
    {"alpha", -90.0f, 90.0f, false},
    {"power", 0.0625f, 1.0f, false},
    // The rift page and the rift editor.
    {"smoothK", kLowest, kHighest, false},
    {"smoothP", kLowest, kHighest, false},
    {"smoothS", kLowest, kHighest, false},
    {"calcEps", kLowest, kHighest, false},
    {"coherence", kLowest, kHighest, false},
};

template <class L, size_t N>
const L& Find(const L (&table)[N], const char* name)
{
    for (const L& limit : table)
        if (std::strcmp(limit.name, name) == 0)
            return limit;
    KVS::ThrowInternalError();
}

} // namespace

const IntLimit& IntLimitOf(const char* name) { return Find(kIntLimits, name); }

const FloatLimit& FloatLimitOf(const char* name) { return Find(kFloatLimits, name); }

KVS::NarrowString LimitMessage(const IntLimit& limit)
{
    if (limit.message)
        return KVS::NarrowString(limit.message);
    char text[160];
    Win::CFormat(text, sizeof text, "Значение %s должно быть в интервале от %d до %d.", limit.name,
                 static_cast<int>(limit.min), static_cast<int>(limit.max));
    return KVS::NarrowString(text);
}

KVS::NarrowString LimitMessage(const FloatLimit& limit)
{
    char text[160];
    if (limit.min == kLowest && limit.max == kHighest)
        Win::CFormat(text, sizeof text, "Значение %s должно быть конечным числом.", limit.name);
    else if (limit.max == kHighest)
        Win::CFormat(text, sizeof text, "Значение %s должно быть конечным числом %s %g.", limit.name,
                     limit.minOpen ? "больше" : "не меньше", static_cast<double>(limit.min));
    else
        Win::CFormat(text, sizeof text, "Значение %s должно быть в интервале от %g до %g.", limit.name,
                     static_cast<double>(limit.min), static_cast<double>(limit.max));
    return KVS::NarrowString(text);
}

namespace {

void Check(const char* name, int32_t value, int64_t line)
{
    const IntLimit& limit = IntLimitOf(name);
    if (value < limit.min || value > limit.max)
        throw SplineTools::ELoadFormat(line, LimitMessage(limit));
}

void Check(const char* name, float value, int64_t line)
{
    const FloatLimit& limit = FloatLimitOf(name);
    if (!limit.Accepts(value))
        throw SplineTools::ELoadFormat(line, LimitMessage(limit));
}

} // namespace

int64_t ReadLimitedInt(TextReader& reader, const char* name, int32_t& value)
{
    const int64_t line = reader.ReadInt(name, value);
    Check(name, value, line);
    return line;
}

int64_t ReadLimitedFloat(TextReader& reader, const char* name, float& value)
{
    const int64_t line = reader.ReadFloat(name, value);
    Check(name, value, line);
    return line;
}

void WriteLimitedInt(FormatWriter& writer, const char* name, int32_t value)
{
    Check(name, value, 0);
    writer.WriteInt(name, value);
}

void WriteLimitedFloat(FormatWriter& writer, const char* name, float value)
{
    Check(name, value, 0);
    writer.WriteFloat(name, value);
}
