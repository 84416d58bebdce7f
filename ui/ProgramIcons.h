// The program's icons: the images of its three icon groups (116, the
// program file's own icon, which the program does not load; 117, the large
// icon; 118, the small one), drawn here, and the two icons loaded from them
// at start-up that the start screen and the workspaces put on their windows.
#pragma once

#include "platform/ui/User.h"

namespace ProgramIcons {

constexpr WORD kFileIcon = 116;
constexpr WORD kLargeIcon = 117;
constexpr WORD kSmallIcon = 118;

// The image of the program's mark at side × side pixels, ARGB rows from the
// top: a blue tile with a grid and a fitted curve across it.
void Draw(int side, uint32_t* argb) noexcept;
// Registers the images of the three groups (16, 32 and 48 pixels); once per
// process, later calls do nothing. False when an image was refused.
bool RegisterResources();

} // namespace ProgramIcons

// Loaded at start-up (null before that and after the start screen ends).
extern HICON AppIconLarge;
extern HICON AppIconSmall;

// Registers the resources and loads AppIconLarge (group 117 at the icon
// size) and AppIconSmall (118 at the small icon size); false, with neither
// kept, when one cannot be loaded.
bool LoadProgramIcons();
// Destroys the two icons; they are null again.
void FreeProgramIcons() noexcept;

// The two program icons on a top-level window; nothing for those not loaded.
void ShowProgramIcons(HWND window) noexcept;
