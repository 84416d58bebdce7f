// Icons and the program's icon resources, toolkit-free: an icon is a block
// of ARGB pixels behind a handle; a backend shows them on its peers.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/UiBackend.h"
#include "platform/win/Kernel.h"

namespace {

// Keeps icon images registered under numeric resource ids and turns them into live icons on
// request. AddIconResource stores pixel blocks, LoadImageW picks the closest stored one, scales it
// into a new image and returns a handle, IconPixels reads that image and DestroyIcon frees it.
// Resources and icons share one state behind one lock. An id must be registered before it can be
// loaded, and a loaded icon is a copy of its own, so it doesn't depend on the resource afterwards.
struct Image {
    int width;
    int height;
    std::vector<uint32_t> argb;
};

// The lock guards both maps. Each key in icons is the address of the Image its entry owns.
struct IconState {
    std::mutex lock;
    std::map<WORD, std::vector<Image>> resources;
    std::map<HICON, std::unique_ptr<Image>> icons;
};

IconState& State()
{
    static IconState state;
    return state;
}

constexpr int kMaxSide = 256;

// The image whose size is nearest the wanted one, preferring larger ones
// (scaled down they lose less).
const Image* Nearest(const std::vector<Image>& images, int cx, int cy)
{
    const Image* best = nullptr;
    long bestScore = 0;
    for (const Image& i : images) {
        const long dx = i.width - cx, dy = i.height - cy;
        const long score = std::labs(dx) + std::labs(dy) + (dx < 0 || dy < 0 ? 1024 : 0);
        if (!best || score < bestScore) {
            best = &i;
            bestScore = score;
        }
    }
    return best;
}

// Box-filtered when it shrinks, nearest pixel when it grows.
Image Scaled(const Image& source, int cx, int cy)
{
    if (source.width == cx && source.height == cy)
        return source;
    Image out{cx, cy, std::vector<uint32_t>(static_cast<size_t>(cx) * static_cast<size_t>(cy))};
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            // Each output pixel averages the source pixels from x0 up to, but not including, x1.
            // From 48 to 32 wide, x = 1 covers columns 1 and 2. From 16 to 32, x = 4 gives 2 for
            // both ends, and the max widens that to one column, so n is never 0 in the division
            // below.
            const int x0 = x * source.width / cx, x1 = std::max(x0 + 1, (x + 1) * source.width / cx);
            const int y0 = y * source.height / cy, y1 = std::max(y0 + 1, (y + 1) * source.height / cy);
            uint64_t sum[4] = {};
            int n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx, ++n) {
                    const uint32_t p = source.argb[static_cast<size_t>(sy) * source.width + sx];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (p >> (8 * c)) & 0xFF;
                }
            uint32_t p = 0;
            for (int c = 0; c < 4; ++c)
                p |= static_cast<uint32_t>(sum[c] / static_cast<uint64_t>(n)) << (8 * c);
            out.argb[static_cast<size_t>(y) * cx + x] = p;
        }
    return out;
}

} // namespace

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

HANDLE LoadImageW(HINSTANCE, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if (type != IMAGE_ICON) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // The name must be a numeric id, not a string. The size limit also keeps the products in
    // Scaled small.
    if (!IS_INTRESOURCE(name) || cx < 0 || cy < 0 || cx > kMaxSide || cy > kMaxSide) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    IconState& s = State();
    // Held until the end, because image points into a resource vector that AddIconResource may
    // reallocate.
    std::lock_guard lock(s.lock);
    const auto group = s.resources.find(id);
    if (group == s.resources.end() || group->second.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const bool metric = (flags & LR_DEFAULTSIZE) != 0;
    int w = cx != 0 ? cx : metric ? GetSystemMetrics(SM_CXICON) : 0;
    int h = cy != 0 ? cy : metric ? GetSystemMetrics(SM_CYICON) : 0;
    // A side still 0 counts as 32 for the choice only, then takes the chosen image's own size.
    // With a 48x48 image alone, 0x0 yields a 48x48 icon, but 32x32 under LR_DEFAULTSIZE.
    const Image* image = Nearest(group->second, w != 0 ? w : 32, h != 0 ? h : 32);
    if (w == 0)
        w = image->width;
    if (h == 0)
        h = image->height;
    try {
        auto icon = std::make_unique<Image>(Scaled(*image, w, h));
        // Read before the move below empties icon; the Image itself stays at this address.
        const HICON handle = reinterpret_cast<HICON>(icon.get());
        s.icons.emplace(handle, std::move(icon));
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL DestroyIcon(HICON icon)
{
    IconState& s = State();
    std::lock_guard lock(s.lock);
    if (s.icons.erase(icon) == 0) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace Ui {

bool AddIconResource(WORD id, int width, int height, const uint32_t* argb)
{
    if (!argb || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return false;
    Image image{width, height, std::vector<uint32_t>(argb, argb + static_cast<size_t>(width) * height)};
    IconState& s = State();
    std::lock_guard lock(s.lock);
    // A second image of the same size is added, not substituted, and Nearest keeps preferring the
    // earlier one.
    s.resources[id].push_back(std::move(image));
    return true;
}

// The pixels still belong to the icon, so the pointer must not be used after DestroyIcon. The
// outputs are untouched on failure.
bool IconPixels(HICON icon, int* width, int* height, const uint32_t** argb)
{
    IconState& s = State();
    std::lock_guard lock(s.lock);
    const auto it = s.icons.find(icon);
    if (it == s.icons.end())
        return false;
    *width = it->second->width;
    *height = it->second->height;
    *argb = it->second->argb.data();
    return true;
}

} // namespace Ui
