/*
 * Gives the surface settings and the stochastic dependence the same template store, by pointer,
 * and sets the starting display colours.
 */
#include "workspaces/stochastic/StochModel.h"

StochModel::StochModel(TemplateStore* templates) noexcept
{
    settings.surface.templates = templates;
    dependence.templates = templates;
    decoration.cageColor = 0x000000;
    // A COLORREF keeps red in its low byte, so this is red 0x20, green 0x80, blue 0xAF.
    decoration.frontFieldColor = 0xAF8020;
    decoration.backFieldColor = 0x808080;
    decoration.levelStartColor = 0x804020;
    decoration.levelEndColor = 0x80DF80;
}
