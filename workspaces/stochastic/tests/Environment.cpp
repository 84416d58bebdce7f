/*
 * Sets up the Qt window environment for this folder's tests.
 */
#include "platform/ui/qt/tests/QtWindowEnvironment.h"

TESSARO_QT_WINDOW_ENVIRONMENT;
