#pragma once

#include "features/MeasurementFeatures.h"

// The module that holds "Измерения" and "Отчёт", where the program expects it: in
// <libdir>/tarvik beside its libraries, found from the program's own folder (bin), in
// the build tree as where it is installed. Needs no application object.
QString measurementModulePath();

// Loads the module at `path` and makes its features for the window; on failure says why
// in `error` and gives nullptr. The module stays loaded until the program ends.
std::unique_ptr<MeasurementFeatures> loadMeasurementModule(const QString& path, const MeasurementFeatures::Window& window,
                                                           QString& error);

// Loads the module at `path` and gives its report writer; on failure says why in `error`
// and gives nullptr. Needs no application object (the writer makes it); the module stays
// loaded until the program ends.
const ReportWriter* loadReportWriter(const QString& path, QString& error);
