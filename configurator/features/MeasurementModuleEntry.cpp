// The entry point of the module that holds "Измерения" and "Отчёт" for the program.
#include "features/MeasurementFeatures.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT MeasurementFeatures* tarvikMeasurementFeatures(int version,
                                                                         const MeasurementFeatures::Window* window)
{
    if (version != kMeasurementFeaturesVersion || !window) return nullptr;
    QString error;
    return makeMeasurementFeatures(*window, error).release();
}
