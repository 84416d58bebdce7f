// The surface dialog of the package-3D editor, and the pinch-out dialog the
// package editors choose an area's target with. The dialogs work on copies:
// the caller builds the surface after "Принять".
#pragma once

#include <string>
#include <vector>

#include "ui/TreeView.h"
#include "workspaces/core/SourceLayers.h"
#include "workspaces/package/LinkDialogs.h"
#include "workspaces/package/SurfaceDialog.h"
#include "workspaces/package/tree/PackageTree.h"

namespace PackageSurfaceDialogs {

using Package::CandidateListDialog;
using Package::SimilarityDialog;
using Package::SimilarityWeightDialog;
using Package::SurfaceBox;
using PackageModel::PackagePath;
using PackageModel::PackageSurface;

// The package-3D editor's surface dialog: its previous surface is the one
// above, its values layers are Z marks ("Отметки Z", "Плавающие Z" shown
// unavailable), a link's weight can be edited, and the links' unconformity
// and "Просмотр" can be changed.
const Package::SurfaceDialogForm& Package3DSurfaceForm();

class Package3DSurfaceDialog : public Package::SurfaceDialog {
public:
    // A new surface at the insertion place of the path.
    Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const std::u16string& name)
        : SurfaceDialog(Package3DSurfaceForm(), box, std::move(path), name)
    {
    }
    // The surface the path names.
    Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const PackageSurface& surface)
        : SurfaceDialog(Package3DSurfaceForm(), box, std::move(path), surface)
    {
    }
};

// The pinch-out candidates with the area the surface pinches out in: the
// rings cut from the segment list, one tree node per ring with its points.
struct PinchOutRings {
    explicit PinchOutRings(const std::vector<Segment>& segments);
    std::vector<PackageModel::Ring> rings;
};
class PinchOutAreaTree : public KVW::TreeView {
public:
    PinchOutAreaTree(const std::vector<PackageModel::Ring>& rings);
    void OnInit(KVW::Dialog* dialog) override;

private:
    const std::vector<PackageModel::Ring>& rings_;
};
class PinchOutDialog : private PinchOutRings, public CandidateListDialog {
public:
    PinchOutDialog(const std::vector<PackageModel::PinchOutCandidate>& candidates,
                   const std::vector<Segment>& segments);
    std::vector<PackageModel::Ring>& Rings() noexcept { return rings; }
    PinchOutAreaTree& Tree() noexcept { return tree_; }

private:
    PinchOutAreaTree tree_;
};

} // namespace PackageSurfaceDialogs
