#pragma once

#include <QIcon>

// Icon 128 (resources/icon128.png, 64 x 64), the window's and the about box's icon. Its
// pixels are compiled in (icon_pixels writes them from the PNG at build time): decoding
// the PNG at start-up would load libpng and zlib and Qt's image readers for 64 x 64 pixels.
QIcon appIcon();
