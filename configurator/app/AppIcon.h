#pragma once

#include <QIcon>

// Icon 128 (":/icon128.png", 64 x 64), the window's and the about box's icon. Read as PNG
// by name with format detection off: a reader left to detect the format loads every
// image-format plugin (gif, ico, jpeg with libjpeg) to ask each whether it reads it.
QIcon appIcon();
