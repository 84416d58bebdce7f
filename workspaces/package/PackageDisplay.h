// "Параметры отображения поверхности" of the package scene: the cage colour,
// the front and back colours and the fill levels, edited on copies that
// reach the decoration only when the dialog is accepted.
#pragma once

#include <memory>

#include "ui/Dialog.h"
#include "workspaces/core/Field2DModel.h"

namespace Package {

class PackageDisplayDialog : public KVW::Dialog {
public:
    // Copies the colours and the levels; lo, hi: the value range new levels
    // are generated over.
    PackageDisplayDialog(float lo, float hi, const FieldDecoration& decoration);
    ~PackageDisplayDialog() override;

    KVW::LayoutItem* RootLayout() override;
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    // The working copy.
    FieldDecoration& Copy() noexcept;
    // Moves the copy's colours and levels into `decoration`, freeing its old levels.
    void MoveInto(FieldDecoration& decoration) noexcept;

    struct Parts;
    Parts& Controls() noexcept { return *parts_; }

private:
    std::unique_ptr<Parts> parts_;
};

// Runs the dialog over `owner`; on "Принять" the five colours and the levels
// replace the decoration's and true. Cancel changes nothing.
bool ShowPackageDisplayDialog(KVW::Window* owner, float lo, float hi, FieldDecoration& decoration);

} // namespace Package
