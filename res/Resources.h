#pragma once
// The program's built-in resources: the banner bitmap ":/res/banner.bmp" and the
// application icon ":/res/icon-<size>.png" (16, 22, 24, 32, 48, 64, 128, 256).
#include <QIcon>

// Registers the resources of the static library; call once before loading any
// of them (further calls do nothing).
void InitTrelvixResources();

// The application icon with all its sizes.
QIcon LoadTrelvixIcon();
