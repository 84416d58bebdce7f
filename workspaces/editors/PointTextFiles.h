// Points in text files: comma-separated rows read into a values or
// variation-values layer, and the export of one variation of a variation
// layer. Files are chosen with the single filter "текстовый" (*.csv).
#pragma once

#include <cstdint>

#include "base/Strings.h"
#include "project/TextReader.h"
#include "workspaces/core/SourceLayers.h"

namespace PointFiles {

inline constexpr const WCHAR* kFilterName = u"текстовый";
inline constexpr const WCHAR* kFilterPattern = u"*.csv";

// Paths are taken with fewer characters than this.
constexpr size_t kPathLimit = 128;

// Rows of three fields x, y, value from a reader at the start of a file.
// Returns the empty text on success (the points replaced by the rows, ids
// 1..n), else the message with the line the reader stood on (the points
// unchanged); a number that is not finite (nan, inf, beyond the float range)
// is refused so, with its row's line. Exhausted memory and overflow pass on,
// the points unchanged.
KVS::NarrowString ImportCsv(TextReader& reader, ValuesLayer& layer);
KVS::NarrowString ImportCsv(TextReader& reader, VariationValuesLayer& layer);

// The load button's work on a chosen path: "Не удается открыть файл" when it
// cannot be opened, kPathTooLong for a path of kPathLimit characters or more
// (refused before anything is read), else ImportCsv's answer.
extern const char kPathTooLong[];
KVS::NarrowString ImportCsvFile(const WCHAR* path, ValuesLayer& layer);
KVS::NarrowString ImportCsvFile(const WCHAR* path, VariationValuesLayer& layer);

// Point lines, the files of the point tables: numbers apart by blanks, tabs
// or semicolons, a comma read as a decimal point, lines that start with '/'
// and lines without a number skipped; x, y, value per line (x, y, z, value
// for points with z), further numbers ignored. A line that is one token
// with commas in it is read with commas between its numbers, as a CSV row.
// Returns the empty text on success (the points replaced, ids 1..n, nothing
// fitted), else the message (the points unchanged): kPathTooLong, "Не
// удается открыть файл", a line with too few numbers, with a number that is
// not finite, or longer than kLineLimit bytes, with its number.
constexpr int kLineLimit = 999;
KVS::NarrowString LoadPointLines(const WCHAR* path, KVS::DynArray<TableValuePoint>& points);
KVS::NarrowString LoadPointLines(const WCHAR* path, KVS::DynArray<TableVariationPoint>& points);
KVS::NarrowString LoadPointLines(const WCHAR* path, KVS::DynArray<ValuePoint3D>& points);

// One line "%.2f; %.2f; %.2f" (CR LF) per point with variations: x, y and
// the value of variation k (1-based); points without variations (or with
// fewer than k) are left out. False when the file cannot be written.
bool ExportVariation(const WCHAR* path, const KVS::DynArray<VariationPoint>& points, int32_t k);
bool ExportVariation(const WCHAR* path, const KVS::DynArray<TableVariationPoint>& points, int32_t k);

} // namespace PointFiles
