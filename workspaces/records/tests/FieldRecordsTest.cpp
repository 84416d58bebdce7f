/*
 * Checks the template lookup by exact name: a shortened name, a different case, an empty name and
 * a null one must all take the grid-step rule.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "project/TemplateStore.h"
#include "workspaces/records/FieldRecords.h"

namespace {

TEST(FieldRecords, AnExactlyNamedTemplateGivesItsWeightsElseTheGridStepRule)
{
    const std::string registry = testing::TempDir() + "volume-weights-registry.sqlite3";
    // The variable has to be in place before the store is constructed.
    setenv("TESSARO_REGISTRY", registry.c_str(), 1);
    TemplateStore store;
    store.Append(u"мягкий", TemplateWeights{9.0f, 2.0f, 3.0f, 0.5f});
    store.Append(u"жесткий", TemplateWeights{1.0f, 7.0f, 11.0f, 13.0f});
    struct Case {
        const char16_t* name;
        TemplateWeights want;
    };
    // With d = 2 and cell width 4, a stored wd of 3 becomes 6 and the fallback gives 2 * 4 = 8.
    const Case cases[] = {
        {u"мягкий", {0, 2, 6, 0.5f}},  {u"жесткий", {0, 7, 22, 13}}, {u"мягки", {0, 1, 8, 4}},
        {u"Мягкий", {0, 1, 8, 4}},     {u"", {0, 1, 8, 4}},          {nullptr, {0, 1, 8, 4}},
    };
    for (const Case& c : cases) {
        const TemplateWeights w = FieldRecords::ResolveTemplateWeights(store, c.name, 2.0f, 4.0f);
        EXPECT_EQ(w.ws, c.want.ws);
        EXPECT_EQ(w.wg, c.want.wg);
        EXPECT_EQ(w.wd, c.want.wd);
        EXPECT_EQ(w.wp, c.want.wp);
    }
}

} // namespace
