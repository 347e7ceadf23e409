#pragma once

#include "report/AcceptanceReport.h"

#include <QImage>
#include <QString>

namespace report {

// The report as a PDF through Qt's own writer (A4). Page one holds who, what and when and
// the findings: a failed check and a failed wiring verdict are named there, before the
// configuration, the check field by field, the values, the verdicts with the phasor
// diagram and the line statistics on the pages after it. Needs a QGuiApplication; the phasor
// diagram, drawn by the measurement window's widget, needs a QApplication and is left out
// (said so) without one. False with the reason when the file cannot be written.
bool writePdf(const AcceptanceReport& report, const QString& path, QString& error);

// The report's pages as HTML, as the PDF lays them out (the diagram as image "phasors").
QString reportHtml(const AcceptanceReport& report, bool withDiagram);

// The phasor diagram of the snapshot, as the measurement window draws it; null without a
// QApplication.
QImage phasorImage(const std::vector<host::Phasor>& phasors, int scale = 3);

// How many differing fields page one names before it refers to the check's section.
inline constexpr int kFieldsOnPageOne = 12;

}  // namespace report
