// The generator of a new level list: how many equal bands, and the colours
// of the ramp's two ends. The caller reads the count and the two colours
// once the dialog is accepted and builds the levels itself.
#pragma once

#include <cstdint>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"

class FillLevelsDialog : public KVW::LayoutDialog {
public:
    static constexpr int32_t kInitialCount = 10;
    static constexpr int32_t kMinCount = 1;
    static constexpr int32_t kMaxCount = 20;

    // count: shown at start; the edit and its spin control are held to
    // minCount … maxCount.
    FillLevelsDialog(COLORREF start, COLORREF end, int32_t count = kInitialCount, int32_t minCount = kMinCount,
                     int32_t maxCount = kMaxCount);
    bool OnInitDialog(KVW::Window* focus) override;
    // Closes only with a count in range; any other is refused with the
    // range the user is told.
    void OnOK() override;

    int32_t Count() const noexcept { return count_; }
    COLORREF StartColor() const noexcept { return startSwatch_.Color(); }
    COLORREF EndColor() const noexcept { return endSwatch_.Color(); }

    KVW::NumberEdit& CountEdit() noexcept { return edit_; }
    KVW::PushButton& StartButton() noexcept { return startButton_; }
    KVW::PushButton& EndButton() noexcept { return endButton_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    void PickColour(KVW::ColorSwatch& swatch);

    int32_t count_;
    KVW::NumberEdit edit_;
    KVW::UpDown spin_;
    KVW::IntRangeCheck range_;
    KVW::PushButton startButton_;
    KVW::ColorSwatch startSwatch_;
    KVW::PushButton endButton_;
    KVW::ColorSwatch endSwatch_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// Opens the colour chooser owned by `owner` on the swatch's colour; a
// confirmed choice goes into the swatch, which is repainted. True then.
bool PickSwatchColour(KVW::Window* owner, KVW::ColorSwatch& swatch);
