// The entry points of the module that holds "Измерения" and "Отчёт" for the program.
#include "features/MeasurementFeatures.h"
#include "report/ReportPdf.h"

#include <QApplication>
#include <QtGlobal>

extern "C" Q_DECL_EXPORT MeasurementFeatures* tarvikMeasurementFeatures(int version,
                                                                         const MeasurementFeatures::Window* window)
{
    if (version != kMeasurementFeaturesVersion || !window) return nullptr;
    QString error;
    return makeMeasurementFeatures(*window, error).release();
}

namespace {

QCoreApplication* makeApplication(int& argc, char** argv)
{
    if (QCoreApplication::instance()) return nullptr;
    // Nothing is shown: the PDF needs fonts and a widget to paint, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

bool writePdf(const report::AcceptanceReport& report, const QString& path, QString& error)
{
    // Without a QGuiApplication Qt's PDF writer has no fonts to lay the text out with.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = QStringLiteral("%1: not written: drawing the PDF needs the application object that the measurement module makes")
                    .arg(path);
        return false;
    }
    return report::writePdf(report, path, error);
}

constexpr ReportWriter kWriter{makeApplication, writePdf};

}  // namespace

extern "C" Q_DECL_EXPORT const ReportWriter* tarvikReportWriter(int version)
{
    return version == kReportWriterVersion ? &kWriter : nullptr;
}
