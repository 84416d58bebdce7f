#include "workspaces/editors/PointTextFiles.h"

#include <cmath>
#include <cstring>

#include "base/Owned.h"
#include "platform/win/Crt.h"
#include "platform/win/TextFile.h"

namespace PointFiles {

const char kPathTooLong[] = "Слишком длинный путь к файлу";

namespace {

struct Row {
    float x;
    float y;
    float value;
};

const char kNotFinite[] = "Недопустимое число (nan, inf или слишком большое) в строке ";

// A number of a point file as ParseCFloat reads it; false for one that is
// not finite (nan, inf, or beyond the float range), which no fit can take:
// the files refuse it with its line, as they refuse a syntax error.
bool ReadFinite(const char* text, float& value) noexcept
{
    value = ParseCFloat(text);
    return std::isfinite(value);
}

// The message of a reader's failure, with the line it stood on.
KVS::NarrowString Message(const char* text, int64_t line)
{
    char number[24];
    Win::CFormat(number, sizeof number, "%lld", static_cast<long long>(line));
    return KVS::NarrowString::Concat(text, number);
}

// Reads every row into a list of its own; the caller's points change only
// once the whole file has been read.
template <class Take>
KVS::NarrowString ReadRows(TextReader& reader, Take take)
{
    KVS::DynArray<Row> rows{};
    struct Free {
        KVS::DynArray<Row>& r;
        ~Free() { KVS::DynArrayFree(r); }
    } free{rows};
    // A row never spans lines, so a defect inside one is reported on the
    // row's line even when the reader has already passed its line end (a
    // missing comma is found on the next character, the LF).
    int64_t rowLine = 0;
    auto lineOf = [&](const KVS::EFileFormat& e) { return rowLine > 0 ? rowLine : e.line; };
    try {
        reader.SkipBlankLines();
        while (!reader.AtEnd()) {
            const int64_t line = reader.Line();
            rowLine = line;
            KVS::NarrowString fx, fy, fv;
            reader.ReadCsvField(fx);
            reader.ExpectComma();
            reader.ReadCsvField(fy);
            reader.ExpectComma();
            reader.ReadCsvField(fv);
            rowLine = 0;
            reader.ExpectEndOfLine();
            Row row{};
            if (!ReadFinite(fx.Text(), row.x) || !ReadFinite(fy.Text(), row.y) || !ReadFinite(fv.Text(), row.value))
                return Message(kNotFinite, line);
            KVS::Append(rows, row);
        }
    } catch (const SplineTools::ELoadFormat& e) {
        return Message(KVS::NarrowString::Concat(e.message.Text(), " в строке ").Text(), lineOf(e));
    } catch (const SplineTools::ELoadFormatBrokedEncode& e) {
        return Message("Неверная кодировка в строке ", lineOf(e));
    } catch (const SplineTools::ELoadFormatBrokedSyntax& e) {
        return Message("Несовместимый ситаксис в строке ", lineOf(e));
    } catch (const SplineTools::ELoadFormatUnexpectedEOF& e) {
        return Message("Неожиданный конец файла в строке ", lineOf(e));
    } catch (const KVS::EFileFormat& e) {
        return Message("Неизвестная ошибка в строке ", lineOf(e));
    }
    take(rows);
    return KVS::NarrowString();
}

template <class Layer>
KVS::NarrowString ImportFile(const WCHAR* path, Layer& layer)
{
    if (!path || KVS::WideLength(path) >= kPathLimit)
        return KVS::NarrowString(kPathTooLong);
    Win::TextFile file;
    if (!file.Open(path, "rt"))
        return KVS::NarrowString("Не удается открыть файл");
    TextReader reader(file);
    return ImportCsv(reader, layer);
}

// The numbers of one point line (at most N are kept); the count of tokens.
// A comma is a decimal point, or with commaSeparates a separator as in the
// CSV rows. finite: whether every kept number is finite.
template <int N>
int ParseTokens(char* line, bool commaSeparates, float (&numbers)[N], bool& finite) noexcept
{
    if (!commaSeparates)
        for (char* c = line; *c; ++c)
            if (*c == ',')
                *c = '.';
    auto separator = [&](char c) { return c == ' ' || c == '\t' || c == ';' || (commaSeparates && c == ','); };
    auto end = [&](char c) { return c == 0 || separator(c) || c == '\r' || c == '\n'; };
    int count = 0;
    finite = true;
    char* c = line;
    for (;;) {
        while (separator(*c))
            ++c;
        if (end(*c))
            break; // CR, LF or the end of the line: no further token
        char* start = c;
        while (!end(*c))
            ++c;
        const char saved = *c;
        *c = 0;
        float v = 0.0f;
        const bool ok = std::strcmp(start, "-") == 0 || ReadFinite(start, v);
        *c = saved;
        if (count < N) {
            numbers[count] = v;
            finite = finite && ok;
        }
        ++count;
    }
    return count;
}

// Reads every accepted line of the file into rows of N numbers; the caller's
// points change only once the whole file has been read.
template <int N, class Take>
KVS::NarrowString ReadPointLines(const WCHAR* path, Take take)
{
    if (!path || KVS::WideLength(path) >= kPathLimit)
        return KVS::NarrowString(kPathTooLong);
    Win::TextFile file;
    if (!file.Open(path, "rt"))
        return KVS::NarrowString("Не удается открыть файл");
    struct Numbers {
        float v[N];
    };
    KVS::DynArray<Numbers> rows{};
    struct Free {
        KVS::DynArray<Numbers>& r;
        ~Free() { KVS::DynArrayFree(r); }
    } free{rows};
    // Room for the longest line, its LF and one byte more, which shows a
    // longer line: cut into pieces, it would be read as lines of its own.
    char line[kLineLimit + 2];
    for (int64_t number = 1; file.GetLine(line, sizeof line); ++number) {
        if (std::strlen(line) > static_cast<size_t>(kLineLimit) && line[kLineLimit] != '\n')
            return Message("Строка длиннее 999 байт: строка ", number);
        if (line[0] == '/')
            continue;
        Numbers row{};
        // A line that is one token with commas in it is read again with
        // commas between its numbers: the files are chosen as "*.csv", and a
        // CSV row "1,5,2" holds three numbers. (A line of several tokens
        // keeps its decimal commas: "1,5 2,5" is two numbers, too few.)
        const bool commas = std::strchr(line, ',') != nullptr;
        char again[sizeof line];
        if (commas)
            std::memcpy(again, line, std::strlen(line) + 1);
        bool finite = true;
        int count = ParseTokens(line, false, row.v, finite);
        if (count == 1 && N > 1 && commas)
            count = ParseTokens(again, true, row.v, finite);
        if (count == 0)
            continue;
        if (count < N)
            return Message("Недостаточно чисел в строке ", number);
        if (!finite)
            return Message(kNotFinite, number);
        KVS::Append(rows, row);
    }
    if (file.HasError())
        return KVS::NarrowString("Не удается прочитать файл");
    take(rows);
    return KVS::NarrowString();
}

// The rows into a fresh array of records made by make(row, id), which
// replaces the points only when every record was made.
template <class Point, class Rows, class Make, class Clear>
void ReplacePoints(KVS::DynArray<Point>& points, const Rows& rows, Make make, Clear clear)
{
    KVS::DynArray<Point> fresh{};
    KVS::ScopeGuard clearFresh([&] { clear(fresh); });
    PointArrays::ResetTo(fresh, rows.count);
    for (int32_t i = 0; i < rows.count; ++i)
        fresh.items[fresh.count++] = make(rows.items[i].v, i + 1);
    clearFresh.Dismiss();
    clear(points);
    points = fresh;
}

} // namespace

KVS::NarrowString ImportCsv(TextReader& reader, ValuesLayer& layer)
{
    return ReadRows(reader, [&](const KVS::DynArray<Row>& rows) {
        KVS::OwnedArray<ValuePoint> points;
        PointArrays::ResetTo(points, rows.count);
        for (int32_t i = 0; i < rows.count; ++i)
            points.items[points.count++] = ValuePoint{i + 1, rows[i].x, rows[i].y, NotComputed(), rows[i].value};
        KVS::DynArrayFree(layer.points);
        layer.points = points.Release();
    });
}

KVS::NarrowString ImportCsv(TextReader& reader, VariationValuesLayer& layer)
{
    return ReadRows(reader, [&](const KVS::DynArray<Row>& rows) {
        KVS::DynArray<VariationPoint> points{};
        KVS::ScopeGuard clearPoints([&] { VariationPoints::Clear(points); });
        VariationPoints::ResetTo(points, rows.count);
        for (int32_t i = 0; i < rows.count; ++i)
            points.items[points.count++] =
                VariationPoint{i + 1, rows[i].x, rows[i].y, KVS::Array<float>{}, rows[i].value};
        clearPoints.Dismiss();
        VariationPoints::Clear(layer.points);
        layer.points = points;
    });
}

KVS::NarrowString ImportCsvFile(const WCHAR* path, ValuesLayer& layer) { return ImportFile(path, layer); }
KVS::NarrowString ImportCsvFile(const WCHAR* path, VariationValuesLayer& layer) { return ImportFile(path, layer); }

KVS::NarrowString LoadPointLines(const WCHAR* path, KVS::DynArray<TableValuePoint>& points)
{
    return ReadPointLines<3>(path, [&](const auto& rows) {
        ReplacePoints(
            points, rows, [](const float* v, int32_t id) { return TableValuePoint{id, v[0], v[1], v[2], NotComputed()}; },
            [](KVS::DynArray<TableValuePoint>& p) { KVS::DynArrayFree(p); });
    });
}

KVS::NarrowString LoadPointLines(const WCHAR* path, KVS::DynArray<TableVariationPoint>& points)
{
    return ReadPointLines<3>(path, [&](const auto& rows) {
        ReplacePoints(
            points, rows,
            [](const float* v, int32_t id) { return TableVariationPoint{id, v[0], v[1], v[2], KVS::Array<float>{}}; },
            [](KVS::DynArray<TableVariationPoint>& p) { TablePoints::ClearVariations(p); });
    });
}

KVS::NarrowString LoadPointLines(const WCHAR* path, KVS::DynArray<ValuePoint3D>& points)
{
    return ReadPointLines<4>(path, [&](const auto& rows) {
        ReplacePoints(
            points, rows,
            [](const float* v, int32_t id) { return ValuePoint3D{id, v[0], v[1], v[2], v[3], NotComputed()}; },
            [](KVS::DynArray<ValuePoint3D>& p) { KVS::DynArrayFree(p); });
    });
}

namespace {

template <class Point>
bool WriteVariation(const WCHAR* path, const KVS::DynArray<Point>& points, int32_t k)
{
    Win::TextFile file;
    if (!path || !file.Open(path, "wt"))
        return false;
    bool written = true;
    for (const Point& p : points) {
        if (k < 1 || p.variations.count < k)
            continue;
        char line[3 * 64];
        Win::CFormat(line, sizeof line, "%.2f; %.2f; %.2f\n", static_cast<double>(p.x), static_cast<double>(p.y),
                     static_cast<double>(p.variations.items[k - 1]));
        written = file.PutString(line) && written;
    }
    return file.Close() && written;
}

} // namespace

bool ExportVariation(const WCHAR* path, const KVS::DynArray<VariationPoint>& points, int32_t k)
{
    return WriteVariation(path, points, k);
}

bool ExportVariation(const WCHAR* path, const KVS::DynArray<TableVariationPoint>& points, int32_t k)
{
    return WriteVariation(path, points, k);
}

} // namespace PointFiles
