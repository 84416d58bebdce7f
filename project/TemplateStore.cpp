/*
 * Keeps an in-memory list of named weight sets in step with per-user registry keys. Load fills the
 * list, and lookups afterwards read only the list. Add, Update and Remove go to the registry first
 * and touch the list once that has succeeded, while entries under the temporary name bypass the
 * registry. Load and WriteToRegistry share one value order and text form, so a change to one needs
 * the other. Append and EraseAt change the list alone.
 */
#include "project/TemplateStore.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/Exceptions.h"
#include "base/Registry.h"
#include "platform/win/Crt.h"

const WCHAR TemporaryTemplateName[] = u"временный шаблон";

namespace {

using KVS::RegKey;

// Index k here stands for ws, wg, wd, wp in that order, both in Load and in WriteToRegistry;
// reordering one side would swap the weights of templates already stored.
constexpr const WCHAR* kValueNames[4] = {u"S", u"G", u"D", u"P"};
// "%f" of a weight, with its terminator.
constexpr size_t kValueChars = 24;

size_t NameLength(const WCHAR* name) noexcept
{
    size_t n = 0;
    if (name)
        while (name[n])
            ++n;
    return n;
}

bool SameName(const KVS::SharedString& a, const WCHAR* b) noexcept
{
    const WCHAR* t = a.Text();
    if (!b)
        b = u"";
    while (*t && *t == *b) {
        ++t;
        ++b;
    }
    return *t == *b;
}

bool IsTemporary(const WCHAR* name) noexcept
{
    // The length plus one takes in the terminator, so a longer name that merely begins with the
    // temporary one does not match.
    return std::char_traits<char16_t>::compare(name ? name : u"", TemporaryTemplateName,
                                               NameLength(TemporaryTemplateName) + 1) == 0;
}

// HKCU\SOFTWARE\Tessaro\Templates, creating the last two when missing.
bool OpenTemplatesKey(RegKey& templates)
{
    RegKey software, product;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE", 0, KEY_READ, software.Put()) != ERROR_SUCCESS)
        return false;
    if (RegCreateKeyExW(software.Get(), u"Tessaro", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                        product.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegCreateKeyExW(product.Get(), u"Templates", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                           templates.Put(), nullptr) == ERROR_SUCCESS;
}

// One weight stored as REG_SZ of at most 23 characters, read in the C locale.
bool ReadWeight(HKEY key, const WCHAR* valueName, float& weight)
{
    WCHAR text[kValueChars];
    DWORD type = 0;
    DWORD bytes = sizeof(text);
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ || bytes < sizeof(WCHAR) || bytes % sizeof(WCHAR) != 0)
        return false;
    const size_t units = bytes / sizeof(WCHAR);
    // The value may have been stored without its terminator.
    if (text[units - 1] != 0) {
        // Eight units without a terminator get one at text[8]; 24 such units fill the buffer and
        // leave no place for it.
        if (units >= kValueChars)
            return false;
        text[units] = 0;
    }
    weight = static_cast<float>(Win::CWcsToD(text, nullptr));
    return true;
}

} // namespace

void TemplateStore::Entries::Clear() noexcept
{
    for (int32_t i = count - 1; i >= 0; --i)
        items[i].~TemplateEntry();
    Reset();
}

bool TemplateStore::IsStorableName(const WCHAR* name) noexcept
{
    const size_t n = NameLength(name);
    if (n == 0 || n > static_cast<size_t>(kNameLimit))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == u'\\')
            return false;
    return true;
}

const TemplateEntry& TemplateStore::At(int32_t index) const
{
    // kNotFound is INT32_MAX, which no count exceeds, so a failed IndexOf passed on unchecked ends
    // here as ERange.
    if (index < 0 || index >= entries_.count)
        throw KVS::ERange();
    return entries_.items[index];
}

void TemplateStore::Load()
{
    // Cleared before the key is opened, so a failed open leaves an empty list, not the old one.
    entries_.Clear();
    RegKey templates;
    if (!OpenTemplatesKey(templates))
        throw KVS::EWinRegestryOp();
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // The call overwrites this with the length of the name, so it needs its full size again on
        // each pass. A key name has at most 255 characters, which fits with the terminator.
        DWORD chars = 256;
        const LONG r = RegEnumKeyExW(templates.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            throw KVS::EWinRegestryOp();
        if (!IsStorableName(name))
            continue;
        RegKey entry;
        if (RegOpenKeyExW(templates.Get(), name, 0, KEY_READ, entry.Put()) != ERROR_SUCCESS)
            continue;
        float w[4];
        bool complete = true;
        for (int k = 0; k < 4 && complete; ++k)
            complete = ReadWeight(entry.Get(), kValueNames[k], w[k]);
        if (complete)
            Append(name, TemplateWeights{w[0], w[1], w[2], w[3]});
    }
}

bool TemplateStore::WriteToRegistry(const WCHAR* name, const TemplateWeights& weights)
{
    const float w[4] = {weights.ws, weights.wg, weights.wd, weights.wp};
    WCHAR texts[4][kValueChars];
    DWORD lengths[4];
    // A weight whose text would not fit the stored form is refused before
    // anything is written, rather than cut to a different number.
    for (int k = 0; k < 4; ++k) {
        // "%f" puts six digits after the point: 1.5 gives "1.500000" with n = 8, while 1e20 needs
        // 28 characters and is refused.
        const int n = Win::CFormatW(texts[k], kValueChars, "%f", static_cast<double>(w[k]));
        if (n < 0 || static_cast<size_t>(n) >= kValueChars)
            return false;
        lengths[k] = static_cast<DWORD>(n);
    }
    RegKey templates, entry;
    if (!OpenTemplatesKey(templates))
        return false;
    if (RegCreateKeyExW(templates.Get(), name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, entry.Put(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    for (int k = 0; k < 4; ++k) {
        // REG_SZ data is counted in bytes with its terminator: 8 characters make (8 + 1) * 2 = 18.
        const DWORD bytes = (lengths[k] + 1) * static_cast<DWORD>(sizeof(WCHAR));
        if (RegSetValueExW(entry.Get(), kValueNames[k], 0, REG_SZ, reinterpret_cast<const BYTE*>(texts[k]), bytes) !=
            ERROR_SUCCESS)
            return false;
    }
    return RegFlushKey(entry.Get()) == ERROR_SUCCESS;
}

int32_t TemplateStore::Add(const WCHAR* name, const TemplateWeights& weights)
{
    // Tested first so that an overlong name gives EOverflow; what IsStorableName still refuses
    // below, an empty name or one with a backslash, gives EParam.
    if (NameLength(name) > static_cast<size_t>(kNameLimit))
        throw KVS::EOverflow();
    if (IsTemporary(name))
        return Append(name, weights);
    if (!IsStorableName(name))
        throw KVS::EParam();
    if (!WriteToRegistry(name, weights))
        return -1;
    return Append(name, weights);
}

int32_t TemplateStore::Update(int32_t index, const TemplateWeights& weights)
{
    TemplateEntry& entry = const_cast<TemplateEntry&>(At(index));
    if (!IsTemporary(entry.name.Text()) && !WriteToRegistry(entry.name.Text(), weights))
        return -1;
    entry.weights = weights;
    return index;
}

int32_t TemplateStore::Remove(int32_t index)
{
    const TemplateEntry& entry = At(index);
    if (!IsTemporary(entry.name.Text())) {
        RegKey templates;
        if (!OpenTemplatesKey(templates))
            return -1;
        if (RegDeleteKeyW(templates.Get(), entry.name.Text()) != ERROR_SUCCESS)
            return -1;
        if (RegFlushKey(templates.Get()) != ERROR_SUCCESS)
            return -1;
    }
    // EraseAt destroys the item that entry refers to, so the registry work that uses its name has
    // to come first.
    return EraseAt(index);
}

void TemplateStore::RemoveTemporary()
{
    // Runs backwards because EraseAt moves the later entries down; those have been tested already,
    // so none is skipped.
    for (int32_t i = entries_.count - 1; i >= 0; --i)
        if (IsTemporary(entries_.items[i].name.Text()))
            EraseAt(i);
}

int32_t TemplateStore::Append(const WCHAR* name, const TemplateWeights& weights)
{
    TemplateEntry entry{KVS::SharedString(name ? name : u""), weights};
    return KVS::Append(entries_, entry);
}

int32_t TemplateStore::IndexOf(const WCHAR* name) const noexcept
{
    for (int32_t i = 0; i < entries_.count; ++i)
        if (SameName(entries_.items[i].name, name))
            return i;
    return kNotFound;
}

bool TemplateStore::FindWeights(const WCHAR* name, TemplateWeights& weights) const
{
    if (NameLength(name) > static_cast<size_t>(kNameLimit))
        throw KVS::EOverflow();
    const int32_t i = IndexOf(name);
    if (i == kNotFound)
        return false;
    weights = entries_.items[i].weights;
    return true;
}

TemplateWeights TemplateStore::EffectiveWeights(const WCHAR* name, float step, float trend, float curvature) const
{
    TemplateWeights w;
    if (FindWeights(name, w))
        return TemplateWeights{trend * w.ws, w.wg, curvature * w.wd, w.wp};
    // Only this fallback uses step. With step 8, trend 1 and curvature 2 it gives 1 / 8 * 0.125 =
    // 0.015625, then 1, 16 and 4.
    return TemplateWeights{trend / step * 0.125f, 1.0f, step * curvature, 4.0f};
}

int32_t TemplateStore::EraseAt(int32_t index)
{
    if (index < 0 || index >= entries_.count)
        throw KVS::ERange();
    entries_.items[index].~TemplateEntry();
    // Entries are moved as raw bytes, with no constructor or destructor run, so TemplateEntry must
    // stay movable that way. With count 5 and index 1, three entries move down; the old fifth slot
    // leaves the count without being destroyed, since slot 3 now owns its contents.
    std::memmove(static_cast<void*>(entries_.items + index), static_cast<const void*>(entries_.items + index + 1),
                 static_cast<size_t>(entries_.count - index - 1) * sizeof(TemplateEntry));
    --entries_.count;
    return index;
}
