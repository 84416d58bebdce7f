/*
 * Loads and saves a 2D-field project as tagged text. Loading fills the model with defaults, then
 * walks the blocks in one fixed order, pushing a tag back when an optional block is absent; format
 * errors become text with a line number in model.errorText. Saving checks the names, writes the
 * same blocks in the same order to a temporary file and renames it over the target, so the old
 * project stays until the new one is complete. The read and write functions mirror each other and
 * must change together. Both share the TemplateStore, which loading may extend and saving
 * searches.
 */
#include "project/ProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/Owned.h"
#include "platform/win/Crt.h"
#include "project/FormatWriter.h"
#include "project/ProjectBlocks.h"
#include "project/TextReader.h"
#include "project/ValueLimits.h"

namespace {

using KVS::NarrowString;
using SplineTools::MakeLoadFormatError;

constexpr const char* kRoot = "TessaroField2D";

// Numbered element names: prefix followed by the slot number 1 to 3.
struct SlotNames {
    char det[32];
    char stoch[32];
    char decoration[32];

    explicit SlotNames(int32_t k) noexcept
    {
        Win::CFormat(det, sizeof det, "DeterminatedProp2D_N%d", k);
        Win::CFormat(stoch, sizeof stoch, "StohasticProp2D_N%d", k);
        Win::CFormat(decoration, sizeof decoration, "PropDecoration2D_N%d", k);
    }
};

// ---------------------------------------------------------------------------
// Templates: stored as their four weights, found again by matching them.

void ReadTemplate(TextReader& r, TemplateStore& store, KVS::SharedString& templateName)
{
    // The block is optional. Any other tag goes back for the next read, and templateName keeps the
    // value it had.
    FormatToken tag = r.ReadTag();
    if (!tag.IsOpening("Template")) {
        r.PushBackTag(std::move(tag));
        return;
    }
    TemplateWeights w;
    ReadLimitedFloat(r, "ws", w.ws);
    ReadLimitedFloat(r, "wg", w.wg);
    ReadLimitedFloat(r, "wd", w.wd);
    ReadLimitedFloat(r, "wp", w.wp);
    int32_t found = -1;
    // The first entry whose four weights are exactly equal is reused, so loading the same weights
    // again adds no second entry.
    for (int32_t i = 0; i < store.Count() && found < 0; ++i) {
        const TemplateWeights& e = store.At(i).weights;
        if (e.ws == w.ws && e.wg == w.wg && e.wd == w.wd && e.wp == w.wp)
            found = i;
    }
    if (found < 0)
        found = store.Append(TemporaryTemplateName, w);
    // A reference to the entry's own name block, so the writer can tell this
    // entry from others of the same name (every temporary template has one).
    templateName = store.At(found).name;
    r.ExpectClose("Template");
}

void WriteTemplate(FormatWriter& w, TemplateStore& store, const KVS::SharedString& templateName)
{
    if (templateName.IsEmpty())
        return;
    TemplateWeights weights{};
    bool found = false;
    // The entry that shares this name block is looked for first, since several temporary templates
    // can carry the same name. FindWeights is asked only when there is no such entry.
    for (int32_t i = 0; i < store.Count() && !found; ++i)
        if (store.At(i).name.Text() == templateName.Text()) {
            weights = store.At(i).weights;
            found = true;
        }
    if (!found)
        found = store.FindWeights(templateName.Text(), weights);
    if (!found)
        return;
    w.Open("Template");
    WriteLimitedFloat(w, "ws", weights.ws);
    WriteLimitedFloat(w, "wg", weights.wg);
    WriteLimitedFloat(w, "wd", weights.wd);
    WriteLimitedFloat(w, "wp", weights.wp);
    w.Close("Template");
}

// ---------------------------------------------------------------------------
// Reading

// max > min, as floats; equal values and NaN fail.
void CheckRange(float min, int64_t minLine, float max, int64_t maxLine, const char* message)
{
    if (!(max > min))
        throw MakeLoadFormatError(minLine > maxLine ? minLine : maxLine, message);
}

void ReadCellsInfo(TextReader& r, CellsInfo& c)
{
    r.ExpectOpen("CellsInfo");
    ReadLimitedInt(r, "cellsX", c.cellsX);
    ReadLimitedInt(r, "cellsY", c.cellsY);
    ReadLimitedInt(r, "cellsMul", c.cellsMul);
    ReadLimitedInt(r, "basePower", c.basePower);
    const int64_t minXLine = ReadLimitedFloat(r, "minX", c.minX);
    const int64_t maxXLine = ReadLimitedFloat(r, "maxX", c.maxX);
    CheckRange(c.minX, minXLine, c.maxX, maxXLine, "Значение minX должно быть меньше значения maxX.");
    const int64_t minYLine = ReadLimitedFloat(r, "minY", c.minY);
    const int64_t maxYLine = ReadLimitedFloat(r, "maxY", c.maxY);
    CheckRange(c.minY, minYLine, c.maxY, maxYLine, "Значение minY должно быть меньше значения maxY.");
    const int64_t minVLine = ReadLimitedFloat(r, "minValue", c.minValue);
    const int64_t maxVLine = ReadLimitedFloat(r, "maxValue", c.maxValue);
    CheckRange(c.minValue, minVLine, c.maxValue, maxVLine, "Значение minValue должно быть меньше значения maxValue.");
    ReadLimitedFloat(r, "gridAngle", c.gridAngle);
    r.ExpectClose("CellsInfo");
}

void ReadFieldAnisotropy(TextReader& r, FieldAnisotropy& a, TemplateStore& store)
{
    r.ExpectOpen("DeterminedAnizotropySquare");
    ReadTemplate(r, store, a.templateName);
    ReadLimitedFloat(r, "wDivGrad", a.wDivGrad);
    r.ExpectOpen("Anizotropy");
    ReadLimitedFloat(r, "alpha", a.alpha);
    ReadLimitedFloat(r, "power", a.power);
    r.ExpectClose("Anizotropy");
    r.ExpectClose("DeterminedAnizotropySquare");
}

void ReadField2D(TextReader& r, Field2DSettings& s, TemplateStore& store)
{
    r.ExpectOpen("Field2D");
    ReadCellsInfo(r, s.cells);
    ReadFieldAnisotropy(r, s.surface, store);
    ReadSourceLevels(r, s.sourceLayers);
    ReadRifts(r, s.rifts);
    r.ExpectClose("Field2D");
}

void ReadFieldDecoration(TextReader& r, FieldDecoration& d)
{
    r.ExpectOpen("FieldDecoration2D");
    r.ReadColour("cageColor", d.cageColor);
    r.ReadColour("frontFieldColor", d.frontFieldColor);
    r.ReadColour("backFieldColor", d.backFieldColor);
    r.ExpectOpen("FieldLevels");
    // Levels gather here and reach d.fillLevels only after the closing tag, so an error inside the
    // list leaves the earlier levels in place.
    KVS::OwnedArray<FillLevel> levels;
    for (;;) {
        FormatToken tag = r.ReadTag();
        // Any closing tag ends the list; it is pushed back so that ExpectClose can check that its
        // name is FieldLevels.
        if (tag.closing) {
            r.PushBackTag(std::move(tag));
            r.ExpectClose("FieldLevels");
            break;
        }
        if (!tag.Is("Level"))
            throw MakeLoadFormatError(tag.line, "неизвестный блок ", tag.name.Text());
        r.PushBackTag(std::move(tag));
        r.ExpectOpen("Level");
        FillLevel level;
        r.ReadFloat("beg", level.from);
        r.ReadFloat("end", level.to);
        r.ReadColour("solidbrush", level.colour);
        r.ExpectClose("Level");
        KVS::Append(levels, level);
    }
    KVS::AssignCopy(d.fillLevels, levels.count, levels.items);
    r.ExpectClose("FieldDecoration2D");
}

void ReadAttributeCellsInfo(TextReader& r, AttributeCellsInfo& c)
{
    r.ExpectOpen("PropCellsInfo");
    ReadLimitedInt(r, "cellsMul", c.cellsMul);
    const int64_t minLine = ReadLimitedFloat(r, "minValue", c.minValue);
    const int64_t maxLine = ReadLimitedFloat(r, "maxValue", c.maxValue);
    CheckRange(c.minValue, minLine, c.maxValue, maxLine, "Значение minValue должно быть меньше значения maxValue.");
    r.ExpectClose("PropCellsInfo");
}

void ReadDeterministicAttribute(TextReader& r, DetAttributeSlot& slot, const char* element, TemplateStore& store)
{
    r.ExpectOpen(element);
    // WriteDocument later goes by this flag to save the slot. It is set before the contents are
    // read, so it stays set when a format error cuts the block short.
    slot.isDeterministic = true;
    ReadAttributeCellsInfo(r, slot.propCells);
    DetDependence& d = slot.dependence;
    d.limited = r.ExpectOpen("DeterminedDependSquare").Flag("limited");
    ReadTemplate(r, store, d.templateName);
    ReadLimitedFloat(r, "wDivGrad", d.wDivGrad);
    ReadLimitedFloat(r, "reliefAnizotropy", d.reliefAnizotropy);
    r.ExpectClose("DeterminedDependSquare");
    ReadAttributeSourceLevels(r, slot.layers);
    r.ExpectClose(element);
}

void ReadStochasticAttribute(TextReader& r, StochAttributeSlot& slot, const char* element, TemplateStore& store)
{
    r.ExpectOpen(element);
    slot.isStochastic = true;
    ReadAttributeCellsInfo(r, slot.propCells);
    StochDependence& d = slot.dependence;
    r.ExpectOpen("StohasticDependSquare");
    ReadTemplate(r, store, d.templateName);
    ReadLimitedFloat(r, "wDivGrad", d.wDivGrad);
    ReadLimitedFloat(r, "wStohastic", d.wStohastic);
    ReadLimitedFloat(r, "reliefAnizotropy", d.reliefAnizotropy);
    ReadLimitedInt(r, "varCount", d.varCount);
    r.ExpectClose("StohasticDependSquare");
    ReadStochasticSourceLevels(r, slot.layers);
    r.ExpectClose(element);
}

void ReadAttributeDecoration(TextReader& r, PropDecoration& d, const char* element)
{
    r.ExpectOpen(element);
    r.ReadColour("minPropColor", d.minPropColor);
    r.ReadColour("maxPropColor", d.maxPropColor);
    r.ExpectClose(element);
}

void ReadDocument(TextReader& r, Field2DModel& model, TemplateStore& store)
{
    FormatToken root = r.ReadTag();
    if (root.closing)
        throw SplineTools::ELoadFormatBrokedSyntax(root.line);
    if (!root.Is(kRoot))
        throw MakeLoadFormatError(root.line, "отсутствует блок ", kRoot);
    ReadField2D(r, model.settings, store);
    ReadFieldDecoration(r, model.decoration);
    // The element name carries the slot number, so slot 2 may stand without slot 1. The blocks
    // must come in rising order: with N2 before N1, the pass for 1 skips, the pass for 2 reads,
    // the pass for 3 finds N1 and skips, and the check for the closing root tag then throws.
    for (int32_t k = 1; k <= Field2DModel::kSlotCount; ++k) {
        const SlotNames names(k);
        FormatToken tag = r.ReadTag();
        const bool det = tag.IsOpening(names.det);
        const bool stoch = tag.IsOpening(names.stoch);
        // Both tests come before this line because the tag is moved away here; the chosen reader
        // then reads it again.
        r.PushBackTag(std::move(tag));
        if (det)
            ReadDeterministicAttribute(r, model.detSlots[k - 1], names.det, store);
        else if (stoch)
            ReadStochasticAttribute(r, model.stochSlots[k - 1], names.stoch, store);
        else
            continue;
        ReadAttributeDecoration(r, model.propDecorations[k - 1], names.decoration);
    }
    FormatToken end = r.ReadTag();
    if (!end.closing)
        throw SplineTools::ELoadFormatBrokedSyntax(end.line);
    if (!end.Is(kRoot))
        throw MakeLoadFormatError(end.line, "отсутствует блок /", kRoot);
    // A second document after the first (a file appended to itself, or a
    // save cut into another) is a damaged file, not a project.
    r.ExpectEnd();
}

NarrowString LineError(int64_t line, const char* message)
{
    char head[48];
    Win::CFormat(head, sizeof head, "Строка %llu: ", static_cast<unsigned long long>(line));
    return NarrowString::Concat(head, message);
}

// ---------------------------------------------------------------------------
// Writing

void WriteCellsInfo(FormatWriter& w, const CellsInfo& c)
{
    w.Open("CellsInfo");
    WriteLimitedInt(w, "cellsX", c.cellsX);
    WriteLimitedInt(w, "cellsY", c.cellsY);
    WriteLimitedInt(w, "cellsMul", c.cellsMul);
    WriteLimitedInt(w, "basePower", c.basePower);
    WriteLimitedFloat(w, "minX", c.minX);
    WriteLimitedFloat(w, "maxX", c.maxX);
    WriteLimitedFloat(w, "minY", c.minY);
    WriteLimitedFloat(w, "maxY", c.maxY);
    WriteLimitedFloat(w, "minValue", c.minValue);
    WriteLimitedFloat(w, "maxValue", c.maxValue);
    WriteLimitedFloat(w, "gridAngle", c.gridAngle);
    w.Close("CellsInfo");
}

void WriteField2D(FormatWriter& w, const Field2DSettings& s, TemplateStore& store)
{
    w.Open("Field2D");
    WriteCellsInfo(w, s.cells);
    w.Open("DeterminedAnizotropySquare");
    WriteTemplate(w, store, s.surface.templateName);
    WriteLimitedFloat(w, "wDivGrad", s.surface.wDivGrad);
    w.Open("Anizotropy");
    WriteLimitedFloat(w, "alpha", s.surface.alpha);
    WriteLimitedFloat(w, "power", s.surface.power);
    w.Close("Anizotropy");
    w.Close("DeterminedAnizotropySquare");
    WriteSourceLevels(w, s.sourceLayers);
    WriteRifts(w, s.rifts);
    w.Close("Field2D");
}

void WriteFieldDecoration(FormatWriter& w, const FieldDecoration& d)
{
    w.Open("FieldDecoration2D");
    w.WriteColour("cageColor", d.cageColor);
    w.WriteColour("frontFieldColor", d.frontFieldColor);
    w.WriteColour("backFieldColor", d.backFieldColor);
    w.Open("FieldLevels");
    // An empty list still gets its FieldLevels pair, because ReadFieldDecoration expects the block
    // even with no levels inside.
    for (const FillLevel& level : d.fillLevels) {
        w.Open("Level");
        w.WriteFloat("beg", level.from);
        w.WriteFloat("end", level.to);
        w.WriteColour("solidbrush", level.colour);
        w.Close("Level");
    }
    w.Close("FieldLevels");
    w.Close("FieldDecoration2D");
}

void WriteAttributeCellsInfo(FormatWriter& w, const AttributeCellsInfo& c)
{
    w.Open("PropCellsInfo");
    WriteLimitedInt(w, "cellsMul", c.cellsMul);
    WriteLimitedFloat(w, "minValue", c.minValue);
    WriteLimitedFloat(w, "maxValue", c.maxValue);
    w.Close("PropCellsInfo");
}

void WriteDocument(FormatWriter& w, const Field2DModel& model, uint32_t versionHigh, uint32_t versionLow,
                   TemplateStore& store)
{
    char version[40];
    // versionHigh packs two 16-bit parts: 0x00010002 with versionLow 3 gives 1.2.3. The longest
    // result has 22 characters. ReadDocument tests only the name of the root tag, not this
    // attribute.
    Win::CFormat(version, sizeof version, "%u.%u.%u", versionHigh >> 16, versionHigh & 0xFFFF, versionLow);
    w.OpenWithAttribute(kRoot, "version", version);
    WriteField2D(w, model.settings, store);
    WriteFieldDecoration(w, model.decoration);
    for (int32_t k = 1; k <= Field2DModel::kSlotCount; ++k) {
        const SlotNames names(k);
        const DetAttributeSlot& det = model.detSlots[k - 1];
        const StochAttributeSlot& stoch = model.stochSlots[k - 1];
        // The deterministic slot wins when both flags are set. CheckNames tests the flags in the
        // same order, so the names it checks are those written here.
        if (det.isDeterministic) {
            w.Open(names.det);
            WriteAttributeCellsInfo(w, det.propCells);
            w.OpenWithAttribute("DeterminedDependSquare", "limited", det.dependence.limited ? "true" : "false");
            WriteTemplate(w, store, det.dependence.templateName);
            WriteLimitedFloat(w, "wDivGrad", det.dependence.wDivGrad);
            WriteLimitedFloat(w, "reliefAnizotropy", det.dependence.reliefAnizotropy);
            w.Close("DeterminedDependSquare");
            WriteAttributeSourceLevels(w, det.layers);
            w.Close(names.det);
        } else if (stoch.isStochastic) {
            w.Open(names.stoch);
            WriteAttributeCellsInfo(w, stoch.propCells);
            w.Open("StohasticDependSquare");
            WriteTemplate(w, store, stoch.dependence.templateName);
            WriteLimitedFloat(w, "wDivGrad", stoch.dependence.wDivGrad);
            WriteLimitedFloat(w, "wStohastic", stoch.dependence.wStohastic);
            WriteLimitedFloat(w, "reliefAnizotropy", stoch.dependence.reliefAnizotropy);
            WriteLimitedInt(w, "varCount", stoch.dependence.varCount);
            w.Close("StohasticDependSquare");
            WriteStochasticSourceLevels(w, stoch.layers);
            w.Close(names.stoch);
        } else {
            // An unused slot leaves no trace, not even its decoration; the numbers in the element
            // names keep the other slots in place.
            continue;
        }
        const PropDecoration& d = model.propDecorations[k - 1];
        w.Open(names.decoration);
        w.WriteColour("minPropColor", d.minPropColor);
        w.WriteColour("maxPropColor", d.maxPropColor);
        w.Close(names.decoration);
    }
    w.Close(kRoot);
}

// The reader ends an element text at the first "<", takes line ends for
// blanks, drops the blanks around the text, and refuses names of 128
// characters or more: a name like that would make a file that does not load
// or that loads another name.
NarrowString CheckName(const NarrowString& name, const char* what)
{
    const char* t = name.Text();
    const size_t n = std::strlen(t);
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const char* problem = nullptr;
    // The first test that fails picks the message. An empty name passes, and the n > 0 test keeps
    // t[n - 1] from reading before the text. The limit counts characters, not bytes: 127 Cyrillic
    // letters take 254 bytes and still pass.
    if (std::strpbrk(t, "<\r\n"))
        problem = "\": имя не может содержать символ \"<\" или перевод строки.";
    else if (n > 0 && (isBlank(t[0]) || isBlank(t[n - 1])))
        problem = "\": имя не может начинаться или заканчиваться пробелом или табуляцией.";
    else if (KVS::Utf8::Measure(t).characters >= TextReader::kNameLimit)
        problem = "\": имя длиннее 127 символов.";
    if (!problem)
        return NarrowString();
    // what ends with an opening quote and problem starts with the closing one, so the name stands
    // quoted between them.
    const NarrowString head = NarrowString::Concat(what, t);
    return NarrowString::Concat(head.Text(), problem);
}

template <int32_t N>
NarrowString CheckLayerNames(const LayerList<N>& list)
{
    for (const SourceLayerRef& ref : list.refs) {
        NarrowString problem = CheckName(ref.layer->name, "Недопустимое имя слоя \"");
        if (!problem.IsEmpty())
            return problem;
    }
    return NarrowString();
}

NarrowString CheckNames(const Field2DModel& model)
{
    NarrowString problem = CheckLayerNames(model.settings.sourceLayers);
    for (int32_t k = 0; k < Field2DModel::kSlotCount && problem.IsEmpty(); ++k) {
        // Only slots in use are checked: a bad layer name in an unused slot is not written and so
        // does not block the save. The loop condition stops at the first problem, which is the one
        // reported.
        if (model.detSlots[k].isDeterministic)
            problem = CheckLayerNames(model.detSlots[k].layers);
        else if (model.stochSlots[k].isStochastic)
            problem = CheckLayerNames(model.stochSlots[k].layers);
    }
    for (const Rift& rift : model.settings.rifts.rifts.rifts) {
        if (!problem.IsEmpty())
            break;
        problem = CheckName(rift.name, "Недопустимое имя разрыва \"");
    }
    return problem;
}

// A new, empty file beside the target (same folder, so the rename stays
// within one file system), with the target's permissions when it exists.
bool CreateTemporaryBeside(const char* target, NarrowString& temporary)
{
    static unsigned counter = 0;
    struct stat existing;
    const bool hasTarget = stat(target, &existing) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        // Process id and counter together keep names apart between processes and between saves:
        // for target a.prj and id 812 the first try is a.prj.~812-1.tmp.
        Win::CFormat(suffix, sizeof suffix, ".~%ld-%u.tmp", static_cast<long>(getpid()), ++counter);
        NarrowString name = NarrowString::Concat(target, suffix);
        // O_EXCL refuses a name that exists instead of emptying that file. Such a leftover costs
        // one attempt and the next counter value is tried; any other error ends the search at
        // once.
        const int fd = open(name.Text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // The rename puts this file in the target's place with its own mode, so the old
        // permissions are copied now. fchmod sets them regardless of the umask, which applied to
        // the 0666 above. A failure here does not stop the save.
        if (hasTarget)
            (void)fchmod(fd, existing.st_mode & 07777);
        close(fd);
        // Set only on success, so a caller that finds it empty has nothing to delete.
        temporary = std::move(name);
        return true;
    }
    return false;
}

// Data written through the runtime's buffers is on disk before the rename
// makes it the project.
bool SyncFile(const char* path)
{
    // The TextFile is closed by now, so the file is opened again; fsync flushes the file's data
    // whichever descriptor wrote it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    // close stands first so that it runs even after a failed fsync; the other order would leak the
    // descriptor.
    return close(fd) == 0 && ok;
}

} // namespace

void LoadFieldProject(Field2DModel& model, const WCHAR* path, TemplateStore& templates)
{
    // Defaults come before the open, so a file that cannot be opened leaves a default model, and
    // this function sets no error text for it.
    model.SetDefaults(&templates);
    Win::TextFile file;
    if (!file.Open(path, "rt"))
        return;
    // The four format errors do not leave this function: the model keeps what was read up to the
    // error, and errorText names the line.
    try {
        TextReader reader(file);
        ReadDocument(reader, model, templates);
    } catch (const SplineTools::ELoadFormat& e) {
        model.errorText = LineError(e.line, e.message.Text());
    } catch (const SplineTools::ELoadFormatUnexpectedEOF& e) {
        model.errorText = LineError(e.line, "Незавершенный файл");
    } catch (const SplineTools::ELoadFormatBrokedEncode& e) {
        model.errorText = LineError(e.line, "Неверная кодировка файла");
    } catch (const SplineTools::ELoadFormatBrokedSyntax& e) {
        model.errorText = LineError(e.line, "Неверный синтаксис файла");
    } catch (...) {
        file.Close();
        // Any other exception reaches the caller, and the reset keeps a half-read project from
        // staying in the model.
        model.SetDefaults(&templates);
        throw;
    }
}

NarrowString SaveFieldProject(const Field2DModel& model, const WCHAR* path, uint32_t versionHigh,
                              uint32_t versionLow, TemplateStore& templates)
{
    // Names are checked before any file is touched. As in CheckNames, an empty string returned
    // from this function means success.
    NarrowString problem = CheckNames(model);
    if (!problem.IsEmpty())
        return problem;

    NarrowString target, temporary;
    try {
        target = KVS::Utf8::FromWide(path);
    } catch (const KVS::Exception&) {
        return NarrowString("Ошибка открытия файла");
    }
    Win::TextFile file;
    // The order matters: the temporary file is created only for a usable target and opened only
    // once it exists. If just the last step fails, temporary is already set and the empty file is
    // removed below.
    if (target.IsEmpty() || !CreateTemporaryBeside(target.Text(), temporary) || !file.Open(temporary.Text(), "wt")) {
        if (!temporary.IsEmpty())
            unlink(temporary.Text());
        return NarrowString("Ошибка открытия файла");
    }
    bool written = true;
    // Holds the message about a value that the writers refuse. It stays empty for other failures,
    // which get the general text at the end.
    NarrowString refused;
    try {
        FormatWriter writer(file);
        WriteDocument(writer, model, versionHigh, versionLow, templates);
    } catch (const SplineTools::ELoadFormat& e) {
        // A value the file could not be loaded with.
        refused = NarrowString(e.message.Text());
        written = false;
    } catch (...) {
        written = false;
    }
    // Close stands first so that it runs even when writing threw. It is also where failed writes
    // show up, since FormatWriter drops the result of each Write.
    written = file.Close() && written;
    // The steps run in this order and stop at the first failure. Syncing follows Close because
    // buffered bytes leave the process only then, and rename comes last because it replaces the
    // old project in one step; until it succeeds the target is untouched.
    written = written && SyncFile(temporary.Text()) && rename(temporary.Text(), target.Text()) == 0;
    if (!written) {
        unlink(temporary.Text());
        return refused.IsEmpty() ? NarrowString("Неизвестная ошибка") : std::move(refused);
    }
    return NarrowString();
}
