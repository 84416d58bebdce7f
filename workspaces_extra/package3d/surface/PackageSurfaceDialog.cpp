/*
 * Supplies the settings that adapt the shared surface dialog to the package-3D editor, and the
 * dialog that offers pinch-out candidates beside the rings of the area. The segment list is cut
 * into rings while that dialog is being constructed. The tree keeps a reference to those rings and
 * turns them into nodes only when the dialog initialises it.
 */
#include "workspaces_extra/package3d/surface/PackageSurfaceDialog.h"

#include "platform/win/Crt.h"
#include "workspaces/editors/NamedArea.h"

namespace PackageSurfaceDialogs {

const Package::SurfaceDialogForm& Package3DSurfaceForm()
{
    // Built on the first call and shared by the later ones, so the returned reference stays valid.
    static const Package::SurfaceDialogForm form = [] {
        Package::SurfaceDialogForm f;
        f.data.valuesCaption = u"Отметки Z";
        f.data.floatingButton = true;
        f.data.newValuesTitle = u"Загрузить слой отметок по Z";
        f.data.editValuesTitle = u"Редактировать слой отметок по Z";
        f.data.editsLinkWeights = true;
        f.previousBelow = false;
        f.linksSettable = true;
        return f;
    }();
    return form;
}

PinchOutRings::PinchOutRings(const std::vector<Segment>& segments)
{
    const Editors::NamedArea area(u"", segments.data(), static_cast<int32_t>(segments.size()), 0.0f, false);
    for (int32_t i = 0; i < area.RingCount(); ++i) {
        PackageModel::Ring ring;
        for (int32_t j = 0; j < area.RingPointCount(i); ++j)
            ring.push_back({area.RingPoint(i, j).x, area.RingPoint(i, j).y});
        rings.push_back(std::move(ring));
    }
}

PinchOutAreaTree::PinchOutAreaTree(const std::vector<PackageModel::Ring>& rings)
    : KVW::TreeView(KVW::Sized(240, 200, 2, true, true)), rings_(rings)
{
}

void PinchOutAreaTree::OnInit(KVW::Dialog* dialog)
{
    KVW::TreeView::OnInit(dialog);
    for (size_t i = 0; i < rings_.size(); ++i) {
        char number[32];
        // Nodes are numbered from 1, so rings_[0] appears as 1.
        Win::CFormat(number, sizeof number, "%zu", i + 1);
        std::u16string caption;
        for (const char* c = number; *c; ++c)
            caption.push_back(static_cast<char16_t>(*c));
        HTREEITEM node = InsertItem(caption.c_str(), TVI_ROOT, TVI_LAST);
        for (const PackageModel::AreaPoint& p : rings_[i]) {
            WCHAR text[120];
            Win::CFormatW(text, 120, "%.2f; %.2f", static_cast<double>(p.x), static_cast<double>(p.y));
            InsertItem(text, node, TVI_LAST);
        }
    }
}

// PinchOutRings is the first base, so rings is filled before tree_ binds to it.
// CandidateListDialog is constructed before tree_ and is handed only its address.
PinchOutDialog::PinchOutDialog(const std::vector<PackageModel::PinchOutCandidate>& candidates,
                               const std::vector<Segment>& segments)
    : PinchOutRings(segments), CandidateListDialog(Package::CandidateNames(candidates), &tree_), tree_(rings)
{
}

} // namespace PackageSurfaceDialogs
