#include "workspaces/editors/PointTextFiles.h"

#include <cmath>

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
            rowLine = reader.Line();
            KVS::NarrowString fx, fy, fv;
            reader.ReadCsvField(fx);
            reader.ExpectComma();
            reader.ReadCsvField(fy);
            reader.ExpectComma();
            reader.ReadCsvField(fv);
            rowLine = 0;
            reader.ExpectEndOfLine();
            KVS::Append(rows, Row{ParseCFloat(fx.Text()), ParseCFloat(fy.Text()), ParseCFloat(fv.Text())});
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

} // namespace

KVS::NarrowString ImportCsv(TextReader& reader, ValuesLayer& layer)
{
    return ReadRows(reader, [&](const KVS::DynArray<Row>& rows) {
        KVS::DynArray<ValuePoint> points{};
        try {
            PointArrays::ResetTo(points, rows.count);
            for (int32_t i = 0; i < rows.count; ++i)
                points.items[points.count++] = ValuePoint{i + 1, rows[i].x, rows[i].y, NotComputed(), rows[i].value};
        } catch (...) {
            KVS::DynArrayFree(points);
            throw;
        }
        KVS::DynArrayFree(layer.points);
        layer.points = points;
    });
}

KVS::NarrowString ImportCsv(TextReader& reader, VariationValuesLayer& layer)
{
    return ReadRows(reader, [&](const KVS::DynArray<Row>& rows) {
        KVS::DynArray<VariationPoint> points{};
        try {
            VariationPoints::ResetTo(points, rows.count);
            for (int32_t i = 0; i < rows.count; ++i)
                points.items[points.count++] =
                    VariationPoint{i + 1, rows[i].x, rows[i].y, KVS::Array<float>{}, rows[i].value};
        } catch (...) {
            VariationPoints::Clear(points);
            throw;
        }
        VariationPoints::Clear(layer.points);
        layer.points = points;
    });
}

KVS::NarrowString ImportCsvFile(const WCHAR* path, ValuesLayer& layer) { return ImportFile(path, layer); }
KVS::NarrowString ImportCsvFile(const WCHAR* path, VariationValuesLayer& layer) { return ImportFile(path, layer); }

bool ExportVariation(const WCHAR* path, const KVS::DynArray<VariationPoint>& points, int32_t k)
{
    Win::TextFile file;
    if (!path || !file.Open(path, "wt"))
        return false;
    bool written = true;
    for (const VariationPoint& p : points) {
        if (k < 1 || p.variations.count < k)
            continue;
        char line[3 * 64];
        Win::CFormat(line, sizeof line, "%.2f; %.2f; %.2f\n", static_cast<double>(p.x), static_cast<double>(p.y),
                     static_cast<double>(p.variations.items[k - 1]));
        written = file.PutString(line) && written;
    }
    return file.Close() && written;
}

} // namespace PointFiles
