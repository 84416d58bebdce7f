/*
 * Computes the program's mark as pixels, registers it as icon resources and turns two of these
 * into handles for windows. LoadProgramIcons runs the registration first, which renders the images
 * through Draw and Sample once per process. The two global handles are the shared state: loading
 * fills both or neither, FreeProgramIcons empties them, and ShowProgramIcons only reads them, so
 * it has an effect only after a successful load.
 */
#include "ui/ProgramIcons.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

HICON AppIconLarge = nullptr;
HICON AppIconSmall = nullptr;

namespace ProgramIcons {

namespace {

struct Colour {
    double a, r, g, b;
};

// Coverage-weighted "over" of a colour onto a pixel.
void Over(Colour& pixel, const Colour& paint, double coverage)
{
    // At full coverage a paint of alpha 0.55 still lets 45 percent of the pixel beneath show
    // through.
    const double a = paint.a * coverage;
    pixel.r = paint.r * a + pixel.r * (1 - a);
    pixel.g = paint.g * a + pixel.g * (1 - a);
    pixel.b = paint.b * a + pixel.b * (1 - a);
    pixel.a = a + pixel.a * (1 - a);
}

// The mark in unit coordinates (0..1 across, 0 at the top).
Colour Sample(double x, double y)
{
    Colour c{0, 0, 0, 0};
    // The tile: a rounded square, darker towards the bottom.
    const double r = 0.18, inset = 0.03;
    // dx and dy tell how far the point lies outside the inner square from 0.21 to 0.79, so the
    // radius test rounds the corners and leaves the sides straight. At (0.05, 0.05) both are 0.16,
    // and 0.0512 exceeds 0.0324: transparent. At (0.5, 0.05) dx is 0, and 0.0256 passes.
    const double dx = std::max({inset + r - x, x - (1 - inset - r), 0.0});
    const double dy = std::max({inset + r - y, y - (1 - inset - r), 0.0});
    if (dx * dx + dy * dy > r * r)
        return c;
    Over(c, {1, 0.10, 0.32 - 0.12 * y, 0.70 - 0.25 * y}, 1);
    // The grid: three light lines each way.
    for (double g : {0.3, 0.5, 0.7})
        if (std::abs(x - g) < 0.018 || std::abs(y - g) < 0.018)
            Over(c, {0.55, 0.85, 0.92, 1.0}, 1);
    // The fitted curve.
    const double curve = 0.62 - 0.22 * std::sin((x - 0.12) * 3.4);
    // y grows downwards, so subtracting the sine makes the curve rise on screen, from 0.62 at x =
    // 0.12 to about 0.40 near x = 0.58.
    if (x > 0.1 && x < 0.9 && std::abs(y - curve) < 0.05)
        Over(c, {1, 1.0, 0.62, 0.12}, 1);
    // Data points on it.
    for (double px : {0.25, 0.5, 0.75}) {
        // Same formula as the curve; change both together or the points leave the line.
        const double py = 0.62 - 0.22 * std::sin((px - 0.12) * 3.4);
        if ((x - px) * (x - px) + (y - py) * (y - py) < 0.075 * 0.075)
            Over(c, {1, 1.0, 1.0, 1.0}, 1);
    }
    return c;
}

uint32_t Byte(double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

} // namespace

void Draw(int side, uint32_t* argb) noexcept
{
    constexpr int kSub = 4; // samples per pixel and axis
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    // Samples sit at the centres of a 4 by 4 subgrid: at side 16 the first lies at
                    // 0.125 / 16, about 0.0078.
                    const Colour c = Sample((x + (sx + 0.5) / kSub) / side, (y + (sy + 0.5) / kSub) / side);
                    a += c.a;
                    // Weighted by alpha, so transparent samples do not darken the edge. With 8 of
                    // 16 samples covered, alpha is stored as 128 while the colour stays that of
                    // the covered half.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                }
            const double n = kSub * kSub;
            const double alpha = a / n;
            // Stored unpremultiplied.
            const double k = a > 0 ? 1 / a : 0;
            argb[static_cast<size_t>(y) * side + x] =
                (Byte(alpha) << 24) | (Byte(r * k) << 16) | (Byte(g * k) << 8) | Byte(b * k);
        }
}

bool RegisterResources()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = true;
        // The call below stands before "&& ok", so one refused image does not keep the others from
        // being registered, yet ok stays false.
        for (int side : {16, 32, 48}) {
            std::vector<uint32_t> image(static_cast<size_t>(side) * side);
            Draw(side, image.data());
            for (WORD id : {kFileIcon, kLargeIcon, kSmallIcon})
                ok = Ui::AddIconResource(id, side, side, image.data()) && ok;
        }
    });
    return ok;
}

} // namespace ProgramIcons

bool LoadProgramIcons()
{
    // Releases the handles of an earlier load, which the assignments below would otherwise lose.
    FreeProgramIcons();
    if (!ProgramIcons::RegisterResources())
        return false;
    AppIconLarge = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(ProgramIcons::kLargeIcon), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                                 LR_DEFAULTCOLOR));
    AppIconSmall = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(ProgramIcons::kSmallIcon), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                 LR_DEFAULTCOLOR));
    if (AppIconLarge && AppIconSmall)
        return true;
    FreeProgramIcons();
    return false;
}

void FreeProgramIcons() noexcept
{
    for (HICON* icon : {&AppIconSmall, &AppIconLarge})
        if (*icon) {
            // The icons were loaded without LR_SHARED, so they have to be destroyed here; nulling
            // them makes a second call do nothing.
            DestroyIcon(*icon);
            *icon = nullptr;
        }
}

void ShowProgramIcons(HWND window) noexcept
{
    if (!window)
        return;
    if (AppIconLarge)
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(AppIconLarge));
    if (AppIconSmall)
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(AppIconSmall));
}
