/*
 * Wraps the pixel array compiled into the program in an image and returns it as an icon.
 */
#include "app/AppIcon.h"

#include "tarvik_icon_pixels.h"

#include <QImage>
#include <QPixmap>

QIcon appIcon()
{
    // The image reads the array in place, so its pixels must already be premultiplied ARGB32.
    const QImage image(reinterpret_cast<const uchar*>(tarvik_icon::argb), tarvik_icon::width, tarvik_icon::height,
                       QImage::Format_ARGB32_Premultiplied);
    return QIcon(QPixmap::fromImage(image));
}
