#pragma once

#include "measure/MeasurementSource.h"

#include <QString>
#include <memory>

class MainForm;
class User;

// The measurement source of a real run: the host poller on `portName` with the plan made
// from the configuration on `form`. When it cannot be made (the library does not load, the
// configuration lists nothing to poll) the user is told and the result is nullptr.
std::unique_ptr<MeasurementSource> makeMonitorSource(MainForm& form, const QString& portName, User& user);
