// A start edit and its end edit that stand for one range: valid while both
// parse and end > start; an invalid pair shows both in red. handler(pair)
// after a valid change. The range panels of the 3D field workspace and of
// the 3D box kit share it.
#pragma once

#include "base/Closure.h"
#include "ui/Edits.h"

namespace KVW {

class EditPair {
public:
    EditPair(NumberEdit& start, NumberEdit& end);
    void SetHandler(KVS::Closure* handler) noexcept { handler_.Set(handler); }
    bool Valid() const noexcept { return valid_; }

private:
    void OnChange(EditBox* edit);
    HBRUSH OnColor(EditBox* edit, HDC dc);

    NumberEdit& start_;
    NumberEdit& end_;
    bool valid_ = true;
    ClosureSlot handler_;
};

} // namespace KVW
