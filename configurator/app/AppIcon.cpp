#include "app/AppIcon.h"

#include <QImageReader>
#include <QPixmap>

QIcon appIcon()
{
    QImageReader reader(QStringLiteral(":/icon128.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}
