#include "features/MeasurementModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

// The module's entry point `name`, `library` loaded; nullptr with the reason otherwise.
QFunctionPointer loadEntry(QLibrary& library, const char* name, QString& error)
{
    if (!library.load()) {
        error = library.errorString();
        return nullptr;
    }
    const QFunctionPointer entry = library.resolve(name);
    if (!entry) {
        error = QStringLiteral("%1: нет точки входа %2").arg(library.fileName(), QString::fromLatin1(name));
        library.unload();
    }
    return entry;
}

}  // namespace

QString measurementModulePath()
{
    // Before there is an application object (tarvik-cli report loads the module that makes
    // it), the folder is the executable's own, which Qt takes for the program's on Linux.
    const QString bin = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return QDir::cleanPath(bin + QStringLiteral("/" TARVIK_MODULE_DIR_FROM_BIN "/measurement.so"));
}

std::unique_ptr<MeasurementFeatures> loadMeasurementModule(const QString& path, const MeasurementFeatures::Window& window,
                                                           QString& error)
{
    QLibrary library(path);
    const auto entry = reinterpret_cast<MeasurementEntry>(loadEntry(library, kMeasurementEntryName, error));
    if (!entry) return nullptr;
    std::unique_ptr<MeasurementFeatures> features(entry(kMeasurementFeaturesVersion, &window));
    if (!features) {
        error = QStringLiteral("%1: модуль другой версии").arg(path);
        library.unload();
    }
    // Loaded, it stays: the windows it makes run its code until the program ends.
    return features;
}

const ReportWriter* loadReportWriter(const QString& path, QString& error)
{
    QLibrary library(path);
    const auto entry = reinterpret_cast<ReportWriterEntry>(loadEntry(library, kReportWriterEntryName, error));
    if (!entry) return nullptr;
    const ReportWriter* writer = entry(kReportWriterVersion);
    if (!writer) {
        error = QStringLiteral("%1: модуль другой версии").arg(path);
        library.unload();
    }
    // Loaded, it stays: the application object it makes runs its code until the program ends.
    return writer;
}
