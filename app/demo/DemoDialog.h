// A dialog with a control of every kind the framework has and an OpenGL
// scene, the field scene with its coordinate cube, so a person can see the
// framework work.
#pragma once

#include "ui/Buttons.h"
#include "ui/Canvas.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "ui/TreeView.h"
#include "workspaces/scene/FieldScene.h"

struct CellsInfo;

namespace UiDemo {

// A static field record of cellsX × cellsY cells over [0, 100]², values 0..50.
CellsInfo* DemoField(int cellsX, int cellsY);

class DemoRows : public KVW::VirtualListView {
public:
    DemoRows();
    int32_t ColumnCount() override { return 2; }
    int32_t RowCount() override { return 1000; }
    int16_t ColumnWidth(int32_t column) override { return 60; }
    LPCWSTR ColumnTitle(int32_t column) override { return column == 0 ? u"№" : u"Значение"; }
    LPCWSTR ItemText(int32_t row, int32_t column) override;

private:
    WCHAR text_[32];
};

class DemoTree : public KVW::ModelTreeView {
public:
    DemoTree();
    int32_t TopCount() override { return 3; }
    void TopText(int32_t index, WCHAR* buffer, int capacity) override;
    int32_t ChildCount(int32_t index) override { return index + 1; }
    void ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity) override;
};

class DemoPage : public KVW::TabPage {
public:
    explicit DemoPage(const WCHAR* caption) : caption_(caption) {}
    LPCWSTR TabCaption() override { return caption_; }

private:
    const WCHAR* caption_;
};

// screenshotPath: when set, the dialog saves a picture of itself there once
// it is shown and painted, and closes; Saved() tells whether that worked.
class DemoDialog : public KVW::Dialog {
public:
    explicit DemoDialog(const char* screenshotPath = nullptr);
    ~DemoDialog() override;

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    INT_PTR DialogProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;

    FieldScene& Scene() noexcept { return scene_; }
    bool Saved() const noexcept { return saved_; }
    // Lit pixels the scene showed in the picture.
    int ScenePixels() const noexcept { return scenePixels_; }

private:
    void TakeScreenshot();

    const char* screenshotPath_;
    bool saved_ = false;
    int scenePixels_ = 0;

    KVW::Label title_;
    KVW::CommandButton command_;
    KVW::PushButton push_;
    KVW::CheckBox check_;
    KVW::RadioButton radioA_, radioB_;
    KVW::NumberEdit count_;
    KVW::UpDown countSpin_;
    KVW::NumberEdit weight_;
    KVW::EditBox text_;
    KVW::ComboBox combo_;
    KVW::TrackBar track_;
    KVW::ProgressBar progress_;
    KVW::ColorSwatch swatch_;
    KVW::GroupBox group_;
    DemoRows rows_;
    DemoTree tree_;
    KVW::Label pageLabelA_, pageLabelB_;
    DemoPage pageA_, pageB_;
    KVW::TabControl tabs_;
    KVW::Direct2DCanvas canvas_;
    FieldScene scene_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
    KVW::TableLayout left_;
    KVW::TableLayout root_;
};

} // namespace UiDemo
