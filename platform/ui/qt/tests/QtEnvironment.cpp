// Starts the backend once for the test program on Qt's offscreen platform
// at 96 DPI (unless the environment names another platform).
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/ui/qt/QtUi.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_FONT_DPI", "96", 1);
        setenv("TESSARO_REGISTRY", "/nonexistent/tessaro-ui-qt-tests.sqlite3", 0);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(Ui::StartQtUi());
    }
    void TearDown() override
    {
        Ui::StopQtUi();
        CoUninitialize();
    }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
