#include "features/MeasurementModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

QString measurementModulePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/" TARVIK_MODULE_DIR_FROM_BIN "/measurement.so"));
}

std::unique_ptr<MeasurementFeatures> loadMeasurementModule(const QString& path, const MeasurementFeatures::Window& window,
                                                           QString& error)
{
    QLibrary library(path);
    if (!library.load()) {
        error = library.errorString();
        return nullptr;
    }
    const auto entry = reinterpret_cast<MeasurementEntry>(library.resolve(kMeasurementEntryName));
    if (!entry) {
        error = QStringLiteral("%1: нет точки входа %2").arg(path, QString::fromLatin1(kMeasurementEntryName));
        library.unload();
        return nullptr;
    }
    std::unique_ptr<MeasurementFeatures> features(entry(kMeasurementFeaturesVersion, &window));
    if (!features) {
        error = QStringLiteral("%1: модуль другой версии").arg(path);
        library.unload();
    }
    // Loaded, it stays: the windows it makes run its code until the program ends.
    return features;
}
