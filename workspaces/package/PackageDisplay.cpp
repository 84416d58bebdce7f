#include "workspaces/package/PackageDisplay.h"

namespace Package {

struct PackageDisplayDialog::Parts {
    FieldDecoration copy;
    KVW::TableLayout root{40, 40, 40, 40, 0, {}};
};

PackageDisplayDialog::PackageDisplayDialog(float, float, const FieldDecoration&) : parts_(new Parts) {}
PackageDisplayDialog::~PackageDisplayDialog() = default;
KVW::LayoutItem* PackageDisplayDialog::RootLayout() { return &parts_->root; }
bool PackageDisplayDialog::OnInitDialog(KVW::Window*) { return true; }
void PackageDisplayDialog::OnOK() { Dialog::OnOK(); }
void PackageDisplayDialog::OnCancel() { Dialog::OnCancel(); }
FieldDecoration& PackageDisplayDialog::Copy() noexcept { return parts_->copy; }
void PackageDisplayDialog::MoveInto(FieldDecoration&) noexcept {}

bool ShowPackageDisplayDialog(KVW::Window*, float, float, FieldDecoration&) { return false; }

} // namespace Package
