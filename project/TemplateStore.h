// The named surface-parameter templates of the current user, kept in the
// registry under HKEY_CURRENT_USER\SOFTWARE\Tessaro\Templates.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Closure.h"
#include "base/Owned.h"
#include "base/Strings.h"

struct TemplateWeights {
    float ws; // attraction to the trend
    float wg; // surface minimum
    float wd; // curvature minimum
    float wp; // values at points
};

struct TemplateEntry {
    KVS::SharedString name;
    TemplateWeights weights;
};

// Entries read from a project file whose weights match no stored template
// carry this name; they live in memory only.
extern const WCHAR TemporaryTemplateName[];

class TemplateStore {
public:
    static constexpr int32_t kNameLimit = 64;
    static constexpr int32_t kNotFound = INT32_MAX;

    TemplateStore() noexcept = default;
    TemplateStore(const TemplateStore&) = delete;
    TemplateStore& operator=(const TemplateStore&) = delete;

    // Replaces the list by the templates in the registry; malformed ones are
    // left out (and left in the registry). EWinRegestryOp when the keys cannot
    // be opened or enumerated; entries read before that stay.
    void Load();
    // Writes the template, then appends it; -1 when the registry refused.
    int32_t Add(const WCHAR* name, const TemplateWeights& weights);
    int32_t Update(int32_t index, const TemplateWeights& weights);
    int32_t Remove(int32_t index);
    void RemoveTemporary();
    int32_t Append(const WCHAR* name, const TemplateWeights& weights);
    int32_t IndexOf(const WCHAR* name) const noexcept;
    bool FindWeights(const WCHAR* name, TemplateWeights& weights) const;
    // The weights a computation is sent for a field of cell step `step`: the
    // named template's, its trend weight times `trend` and its curvature
    // weight times `curvature`; a name the store lacks (the empty one among
    // them) gives the grid-step weights (trend / step / 8, 1, step x
    // curvature, 4). KVS::EOverflow for a name over kNameLimit characters.
    TemplateWeights EffectiveWeights(const WCHAR* name, float step, float trend, float curvature) const;
    int32_t EraseAt(int32_t index);

    int32_t Count() const noexcept { return entries_.count; }
    const TemplateEntry& At(int32_t index) const;

    // A name the store can keep: 1 to 64 characters, none of them "\" (which
    // another registry would take as a key path).
    static bool IsStorableName(const WCHAR* name) noexcept;

private:
    // The family's array, whose block goes with it; its items hold their
    // names, which it releases from the last to the first before the block.
    struct Entries : KVS::OwnedArray<TemplateEntry> {
        Entries() noexcept = default;
        ~Entries() { Clear(); }
        void Clear() noexcept;
    };
    bool WriteToRegistry(const WCHAR* name, const TemplateWeights& weights);

    // Declared before the listeners, so that at exit the listeners go first.
    Entries entries_;

public:
    // Told by the template editor after it changed the list.
    KVS::ListenerList TemplateListeners;
};
