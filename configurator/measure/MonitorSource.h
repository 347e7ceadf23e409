#pragma once

#include "measure/MeasurementSource.h"

#include <QByteArray>
#include <QString>
#include <memory>

class MainForm;
class User;

// The measurement source of a real run: the host poller on `portName` with the plan made
// from the configuration on `form`. When it cannot be made (the library does not load, the
// configuration lists nothing to poll) the user is told and the result is nullptr. The values
// are converted with the coefficients of `moduleImage` (the module's configuration as the
// exchange last got it) when it holds them, else with those a write of the configuration
// sends (host::planFromConfiguration).
std::unique_ptr<MeasurementSource> makeMonitorSource(MainForm& form, const QString& portName, User& user,
                                                     const QByteArray& moduleImage = {});
