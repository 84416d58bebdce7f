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
    {"cellsX", 1, 2000, nullptr, "ячеек по горизонтали", nullptr},
    {"cellsY", 1, 2000, nullptr, "ячеек по вертикали", nullptr},
    // Also the multiplier of an attribute field, from the base-parameter page.
    {"cellsMul", 1, 6, nullptr, "множитель сетки", nullptr},
    // The two spline degrees the grid page offers.
    {"basePower", 2, 3, "Значение basePower должно быть равно 2 или 3.", "B-сплайн",
     "Выберите квадратичный или кубический B-сплайн."},
    // The stochastic panels' count of variations.
    {"varCount", 1, 1000, nullptr, "количество вариаций", nullptr},
};

constexpr FloatLimit kFloatLimits[] = {
    // The domain page; each pair is further checked to be in order.
    {"minX", kLowest, kHighest, false, "Х начало области"},
    {"maxX", kLowest, kHighest, false, "X конец области"},
    {"minY", kLowest, kHighest, false, "Y начало области"},
    {"maxY", kLowest, kHighest, false, "Y конец области"},
    {"minValue", kLowest, kHighest, false, "значение минимум"},
    {"maxValue", kLowest, kHighest, false, "значение максимум"},
    {"gridAngle", kLowest, kHighest, false, "угол сетки"},
    // The template editor's four weights.
    {"ws", kLowest, kHighest, false, "базовый вес притяжения к тренду"},
    {"wg", kLowest, kHighest, false, "базовый вес минимума поверхности"},
    {"wd", kLowest, kHighest, false, "базовый вес минимума кривизны"},
    {"wp", kLowest, kHighest, false, "базовый вес на значения в точках"},
    // The weight edits of the surface panels keep only weights above 0; the
    // relief anisotropy edit turns anything else into 0.
    {"wDivGrad", 0.0f, kHighest, true, "минимум поверхности – минимум кривизны"},
    {"wStohastic", 0.0f, kHighest, true, "сглаженный тренд – белый шум"},
    {"reliefAnizotropy", 0.0f, kHighest, false, "слабая анизотропия – сильная анизотропия"},
    // The anisotropy dial: direction in degrees and strength.
    {"alpha", -90.0f, 90.0f, false, "Угол"},
    {"power", 0.0625f, 1.0f, false, "Коэффициент"},
    // The rift page and the rift editor.
    {"smoothK", kLowest, kHighest, false, "вес сглаживания кривых"},
    {"smoothP", kLowest, kHighest, false, "вес инертности кривых"},
    {"smoothS", kLowest, kHighest, false, "вес инертности сетки"},
    {"calcEps", kLowest, kHighest, false, "макс. невязка"},
    {"coherence", kLowest, kHighest, false, "вес на когерентность"},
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

namespace {

// "Значение <who> должно быть ..." for the range of a limit.
KVS::NarrowString RangeSentence(const char* who, const IntLimit& limit)
{
    char text[200];
    Win::CFormat(text, sizeof text, "Значение %s должно быть в интервале от %d до %d.", who,
                 static_cast<int>(limit.min), static_cast<int>(limit.max));
    return KVS::NarrowString(text);
}

KVS::NarrowString RangeSentence(const char* who, const FloatLimit& limit)
{
    char text[200];
    if (limit.min == kLowest && limit.max == kHighest)
        Win::CFormat(text, sizeof text, "Значение %s должно быть конечным числом.", who);
    else if (limit.max == kHighest)
        Win::CFormat(text, sizeof text, "Значение %s должно быть конечным числом %s %g.", who,
                     limit.minOpen ? "больше" : "не меньше", static_cast<double>(limit.min));
    else
        Win::CFormat(text, sizeof text, "Значение %s должно быть в интервале от %g до %g.", who,
                     static_cast<double>(limit.min), static_cast<double>(limit.max));
    return KVS::NarrowString(text);
}

// The label in guillemets.
template <class L>
KVS::NarrowString Quoted(const L& limit)
{
    return KVS::NarrowString::Concat(KVS::NarrowString::Concat("«", limit.label).Text(), "»");
}

} // namespace

KVS::NarrowString LimitMessage(const IntLimit& limit)
{
    return limit.message ? KVS::NarrowString(limit.message) : RangeSentence(limit.name, limit);
}

KVS::NarrowString LimitMessage(const FloatLimit& limit) { return RangeSentence(limit.name, limit); }

KVS::NarrowString SaveRefusal(const IntLimit& limit)
{
    return limit.refusal ? KVS::NarrowString(limit.refusal) : RangeSentence(Quoted(limit).Text(), limit);
}

KVS::NarrowString SaveRefusal(const FloatLimit& limit) { return RangeSentence(Quoted(limit).Text(), limit); }

namespace {

enum class Side { Load, Save };

void Check(const char* name, int32_t value, int64_t line, Side side)
{
    const IntLimit& limit = IntLimitOf(name);
    if (value < limit.min || value > limit.max)
        throw SplineTools::ELoadFormat(line, side == Side::Load ? LimitMessage(limit) : SaveRefusal(limit));
}

void Check(const char* name, float value, int64_t line, Side side)
{
    const FloatLimit& limit = FloatLimitOf(name);
    if (!limit.Accepts(value))
        throw SplineTools::ELoadFormat(line, side == Side::Load ? LimitMessage(limit) : SaveRefusal(limit));
}

} // namespace

int64_t ReadLimitedInt(TextReader& reader, const char* name, int32_t& value)
{
    const int64_t line = reader.ReadInt(name, value);
    Check(name, value, line, Side::Load);
    return line;
}

int64_t ReadLimitedFloat(TextReader& reader, const char* name, float& value)
{
    const int64_t line = reader.ReadFloat(name, value);
    Check(name, value, line, Side::Load);
    return line;
}

void WriteLimitedInt(FormatWriter& writer, const char* name, int32_t value)
{
    Check(name, value, 0, Side::Save);
    writer.WriteInt(name, value);
}

void WriteLimitedFloat(FormatWriter& writer, const char* name, float value)
{
    Check(name, value, 0, Side::Save);
    writer.WriteFloat(name, value);
}
