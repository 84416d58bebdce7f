// The environment of test programs that run whole windows of the program on
// the Qt backend: Qt's offscreen platform at 96 DPI, OLE on the test
// thread, a window table and creation stack of the program's kind, and the
// window system (creation hook, Direct2D factory) started. Include it in
// one file of the test program.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/ui/qt/QtUi.h"
#include "ui/WindowSystem.h"
#include "ui/WindowTable.h"

namespace QtTest {

class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_FONT_DPI", "96", 1);
        setenv("TESSARO_REGISTRY", "/nonexistent/tessaro-window-tests.sqlite3", 0);
        ASSERT_GE(OleInitialize(nullptr), 0);
        KVW::AttachWindowRegistry(&windows_, &creations_);
        ASSERT_TRUE(Ui::StartQtUi());
        KVW::InitWindowSystem();
    }
    void TearDown() override
    {
        KVW::ShutdownWindowSystem();
        Ui::StopQtUi();
        KVW::AttachWindowRegistry(nullptr, nullptr);
        OleUninitialize();
    }

private:
    KVW::WindowTable windows_;
    KVW::CreationStack creations_;
};

} // namespace QtTest

#define TESSARO_QT_WINDOW_ENVIRONMENT                                                                        \
    [[maybe_unused]] static ::testing::Environment* const g_qtWindowEnvironment =                            \
        ::testing::AddGlobalTestEnvironment(new ::QtTest::WindowEnvironment)
