// Where a field lives and how fine its grid is: the domain and value
// interval, the spline degree and cell counts (cells kept square), and an
// attribute's own value interval and multiplier. The pages write every valid
// change into the grid settings and follow the settings' listeners.
#pragma once

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "workspaces/pages/Fields.h"
#include "workspaces/pages/PageSupport.h"

namespace Pages {

class DomainPage : public KVW::GroupBox {
public:
    explicit DomainPage(Field2DSettings& settings);
    ~DomainPage() override;
    // Shows the box the settings hold now: they may have been read since the page was built.
    void OnInit(KVW::Dialog* dialog) override;

    KVW::NumberEdit& MinX() noexcept { return minX_; }
    KVW::NumberEdit& MaxX() noexcept { return maxX_; }
    KVW::NumberEdit& MinY() noexcept { return minY_; }
    KVW::NumberEdit& MaxY() noexcept { return maxY_; }
    KVW::NumberEdit& MinValue() noexcept { return minValue_; }
    KVW::NumberEdit& MaxValue() noexcept { return maxValue_; }
    const EditBinding& XPair() const noexcept { return xPair_; }
    const EditBinding& YPair() const noexcept { return yPair_; }
    // The first pair that shows a box or value range the settings do not hold.
    ShownRefusal Refusal() noexcept;

private:
    void OnXPair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnYPair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnValuePair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnDomainReplaced();
    void ShowDomain();

    Field2DSettings& settings_;
    KVW::NumberEdit minX_, maxX_, minY_, maxY_, minValue_, maxValue_;
    EditBinding xPair_, yPair_, valuePair_;
    KVS::Closure* domainListener_ = nullptr;
};

// The resampled outputs of a rifted field cut each cell into ratio × ratio
// sub-cells of an even number of fine units (15360 per cell side), so the
// ratio must divide 7680. The refusal to show for a ratio that does not
// (also for 0 and negative ones); null for a ratio that fits.
const WCHAR* RiftedRatioRefusal(int32_t ratio) noexcept;

class GridParamsPage : public KVW::GroupBox {
public:
    static constexpr int32_t kMaxCells = kMaxGridCells, kMaxMultiplier = 6;

    explicit GridParamsPage(Field2DSettings& settings);
    ~GridParamsPage() override;
    // Shows the degree, counts and step the settings hold now.
    void OnInit(KVW::Dialog* dialog) override;

    KVW::RadioButton& Quadratic() noexcept { return quadratic_; }
    KVW::RadioButton& Cubic() noexcept { return cubic_; }
    SpinField& CellsX() noexcept { return cellsX_; }
    SpinField& CellsY() noexcept { return cellsY_; }
    SpinField& Multiplier() noexcept { return multiplier_; }
    KVW::NumberEdit& Step() noexcept { return step_; }
    // The first count that shows a value the settings do not hold.
    ShownRefusal Refusal() noexcept;

private:
    void OnQuadratic(KVW::RadioButton* radio, bool checked);
    void OnCubic(KVW::RadioButton* radio, bool checked);
    void OnCellsXTyped(int32_t value);
    void OnCellsYTyped(int32_t value);
    void OnMultiplierTyped(int32_t value);
    void OnCellsXSet(int32_t cellsX, int32_t cellsY);
    void OnCellsYSet(int32_t cellsX, int32_t cellsY);
    void ShowStep();

    Field2DSettings& settings_;
    KVW::RadioButton quadratic_, cubic_;
    SpinField cellsX_, cellsY_;
    KVW::NumberEdit step_;
    SpinField multiplier_;
    KVS::Closure* cellsXListener_ = nullptr;
    KVS::Closure* cellsYListener_ = nullptr;
};

class BaseParamsPage : public KVW::GroupBox {
public:
    BaseParamsPage(const Field2DSettings& settings, AttributeCellsInfo& attribute);

    KVW::NumberEdit& MinValue() noexcept { return minValue_; }
    KVW::NumberEdit& MaxValue() noexcept { return maxValue_; }
    SpinField& Multiplier() noexcept { return multiplier_; }
    KVW::NumberEdit& Step() noexcept { return step_; }

private:
    void OnValuePair(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnMultiplierTyped(int32_t value);
    float StepValue() const noexcept;

    const Field2DSettings& settings_;
    AttributeCellsInfo& attribute_;
    KVW::NumberEdit minValue_, maxValue_;
    EditBinding valuePair_;
    KVW::NumberEdit step_;
    SpinField multiplier_;
};

} // namespace Pages
