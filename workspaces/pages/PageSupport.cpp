/*
 * Turns what the controls show into what the settings hold and back, with helpers for text buffers
 * and list rows. The four grid setters share one path: a new extent is written first and then goes
 * through SetCellsX, so both counts are checked again, and an accepted box reaches the
 * cellsXListeners whichever axis changed. The text helpers share one too: FormatInto hands its
 * bytes to Utf8Into, which converts them and leaves the final cut to WideInto.
 */
#include "workspaces/pages/PageSupport.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/ui/CommCtrl.h"

namespace Pages {

float WeightFromTrackPos(int32_t position) noexcept
{
    // The logarithm of the weight grows with the square of the distance from 150, so the bar is
    // fine near 1 and coarse at its ends. Position 200 gives exp(1), about 2.72; position 100
    // gives exp(-1), about 0.37; position 300 gives exp(9), about 8103.
    const double d = static_cast<double>(position) - 150.0;
    const double sign = d * 0.02 >= 0 ? 1.0 : -1.0;
    return static_cast<float>(std::exp(sign * d * d * 0.0004));
}

int32_t TrackPosFromWeight(float weight) noexcept
{
    // Written as a negation so that NaN, which fails every comparison, also ends here and never
    // reaches the logarithm.
    if (!(weight > 0))
        return 0;
    const double c = std::log(static_cast<double>(weight));
    // Undoes the signed square: a weight of 3 has the logarithm 1.0986, whose root 1.048 times 50
    // plus 150 is 202.4, cut to 202. Very small weights give negative positions.
    double p = (c >= 0 ? std::sqrt(c) : -std::sqrt(-c)) * 50.0 + 150.0;
    // Infinite weights would leave the int range; the track bar clamps anyway.
    if (p > 1e6)
        p = 1e6;
    return static_cast<int32_t>(p);
}

bool DialPointToAnisotropy(float x, float y, int32_t m, DialReading* reading) noexcept
{
    if (m <= 0)
        return false;
    const float half = static_cast<float>(m) / 2.0f;
    const float dx = x - half, dy = y - half;
    const float e = std::sqrt(dx * dx + dy * dy);
    // With m = 100 the dead zone has a radius of 3.125 pixels. The reading is left untouched here.
    if (e < static_cast<float>(m) / 32.0f)
        return false;
    float s = 2.0f * e / static_cast<float>(m);
    if (s > 1.0f)
        s = 1.0f;
    // Pixel y grows downwards, so -dy makes 0 degrees point up and angles grow clockwise. Opposite
    // directions mean the same axis and are folded together: with m = 100 the point (75, 75) gives
    // 135 degrees, stored as -45, and a coefficient of about 0.71.
    float theta = std::atan2(dx, -dy) * 57.295776f;
    if (theta > 90.0f)
        theta -= 180.0f;
    else if (theta < -90.0f)
        theta += 180.0f;
    reading->angle = theta;
    reading->coefficient = s;
    return true;
}

int32_t CellCountUp(float q) noexcept
{
    // The cast below is undefined outside the int range, so NaN and infinities must leave first.
    // INT32_MIN then fails InGridRange in SetCellsAlong.
    if (!(q > -2147483648.0f && q < 2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(std::ceil(q));
}

namespace {

// Sets the count along one axis and lets the other follow the extents.
bool InGridRange(int32_t n) noexcept { return n >= 1 && n <= kMaxGridCells; }

bool SetCellsAlong(Field2DSettings& settings, int32_t n, int32_t& set, int32_t& follow, float setExtent,
                   float followExtent, KVS::ListenerList& listeners)
{
    // For a box 4 wide and 3 high, 10 cells along x give 7.5 along y, rounded up to 8.
    const int32_t following = CellCountUp(followExtent * static_cast<float>(n) / setExtent);
    if (!InGridRange(n) || !InGridRange(following))
        return false;
    // Both counts passed the check before either is written. They refer into settings.cells, so
    // the listeners get the new pair, in the order x, y for either axis.
    set = n;
    follow = following;
    listeners.Notify(settings.cells.cellsX, settings.cells.cellsY);
    return true;
}

bool SetExtent(Field2DSettings& settings, float& low, float& high, float min, float max)
{
    if (!(max > min))
        return false;
    const float oldLow = low, oldHigh = high;
    // low and high refer into settings.cells, and SetCellsX reads the extents from there, so they
    // must be stored before the call and put back if it refuses. Going from 10 × 5 to 10 × 10 with
    // 20 cells along x moves the y count from 10 to 20.
    low = min;
    high = max;
    if (SetCellsX(settings, settings.cells.cellsX))
        return true;
    low = oldLow;
    high = oldHigh;
    return false;
}

} // namespace

bool SetCellsX(Field2DSettings& settings, int32_t n)
{
    CellsInfo& c = settings.cells;
    return SetCellsAlong(settings, n, c.cellsX, c.cellsY, c.maxX - c.minX, c.maxY - c.minY,
                         settings.cellsXListeners);
}

bool SetCellsY(Field2DSettings& settings, int32_t n)
{
    CellsInfo& c = settings.cells;
    return SetCellsAlong(settings, n, c.cellsY, c.cellsX, c.maxY - c.minY, c.maxX - c.minX,
                         settings.cellsYListeners);
}

bool SetDomainX(Field2DSettings& settings, float min, float max)
{
    return SetExtent(settings, settings.cells.minX, settings.cells.maxX, min, max);
}

bool SetDomainY(Field2DSettings& settings, float min, float max)
{
    return SetExtent(settings, settings.cells.minY, settings.cells.maxY, min, max);
}

float GridStep(float minX, float maxX, int32_t cells, int32_t multiplier) noexcept
{
    // The product is formed in 64 bits so that it cannot overflow. An extent of 10 with 100 cells
    // and multiplier 2 gives 0.05.
    return (maxX - minX) / static_cast<float>(static_cast<int64_t>(cells) * multiplier);
}

int FormatInto(WCHAR* buffer, int capacity, const char* format, ...) noexcept
{
    if (capacity <= 0)
        return 0;
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, or a negative number on failure,
    // so the value is limited to what text really holds.
    size_t kept = n < 0 ? 0 : static_cast<size_t>(n);
    if (kept > sizeof text - 1)
        kept = sizeof text - 1;
    // A cut inside a sequence drops the sequence's first bytes too.
    size_t end = kept;
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0xC0) {
        const unsigned char lead = static_cast<unsigned char>(text[end - 1]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // If two bytes of a three-byte character were kept, the lead byte asks for 3, only 2 are
        // there, and both go.
        if (kept - (end - 1) < length)
            kept = end - 1;
    }
    text[kept] = 0;
    return Utf8Into(buffer, capacity, text);
}

// A null text gives the empty text. The terminator takes one unit of the capacity.
int WideInto(WCHAR* buffer, int capacity, const WCHAR* text) noexcept
{
    if (capacity <= 0)
        return 0;
    int i = 0;
    for (; text && text[i] && i < capacity - 1; ++i)
        buffer[i] = text[i];
    // A surrogate pair is never cut in two.
    if (i > 0 && text[i] && buffer[i - 1] >= 0xD800 && buffer[i - 1] < 0xDC00)
        --i;
    buffer[i] = 0;
    return i;
}

int Utf8Into(WCHAR* buffer, int capacity, const char* text) noexcept
{
    if (capacity <= 0)
        return 0;
    // The conversion can throw, and an exception leaving a noexcept function would end the
    // program.
    try {
        const KVS::WideString wide = KVS::Utf8::ToWide(text);
        return WideInto(buffer, capacity, wide.Text());
    } catch (...) {
        buffer[0] = 0;
        return 0;
    }
}

KVS::NarrowString NumberedName(const char* prefix, int32_t number)
{
    char digits[16];
    // The longest int32_t, -2147483648, takes 11 characters and a terminator, so 16 are enough.
    const int n = std::snprintf(digits, sizeof digits, "%d", number);
    return KVS::NarrowString::CreateJoined(prefix, std::strlen(prefix), digits, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------

void SelectAndMark(KVW::ListView& list, int32_t row)
{
    // Setting the mark does not select the row, so the state is sent separately. Other rows keep
    // their own selection.
    list.Send(LVM_SETSELECTIONMARK, 0, row);
    LVITEMW item{};
    item.state = LVIS_FOCUSED | LVIS_SELECTED;
    item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    list.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The list view answers -1 when there is no mark, which matches no row in DeleteSelectedRows.
int32_t SelectionMark(KVW::ListView& list) { return static_cast<int32_t>(list.Send(LVM_GETSELECTIONMARK)); }

int32_t SelectedCount(KVW::ListView& list) { return static_cast<int32_t>(list.Send(LVM_GETSELECTEDCOUNT)); }

void DeleteRow(KVW::ListView& list, int32_t row) { list.Send(LVM_DELETEITEM, static_cast<WPARAM>(row)); }

} // namespace Pages
