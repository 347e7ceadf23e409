/*
 * Gathers the main window's state into an AcceptanceReport and saves it as a PDF plus a JSON file
 * of the same base name: the form, the last device exchange and the measurement window's run. save
 * runs when the measurement window emits reportRequested, once attach has connected it. It asks
 * the user for a path, composes the report and writes both files with the busy indicator on.
 * compose fills the identity and check only from a configuration read or write answer, and the
 * measurement only from the window's last snapshot.
 */
#include "report/WindowReport.h"

#include "link/DeviceExchange.h"
#include "link/ServiceFrame.h"
#include "measure/MeasurementWindow.h"
#include "model/MainForm.h"
#include "report/ReportJson.h"
#include "report/ReportPdf.h"
#include "seams/User.h"

#include <QDialog>
#include <QFileInfo>

namespace {

// Any other command gives an empty name, which the JSON writes as a null command.
QString commandName(DeviceExchange::Command c)
{
    switch (c) {
    case DeviceExchange::Command::Read: return QStringLiteral("Чтение");
    case DeviceExchange::Command::Write: return QStringLiteral("Запись");
    case DeviceExchange::Command::Check: return QStringLiteral("Проверка");
    default: return {};
    }
}

}  // namespace

WindowReport::WindowReport(Window window) : m_window(std::move(window)) {}

// A null window, or the one already attached, is ignored so one request never triggers two saves.
// Attaching a different window connects it too and leaves the earlier connection in place.
void WindowReport::attach(MeasurementWindow* window)
{
    if (!window || window == m_attached) return;
    m_attached = window;
    connect(window, &MeasurementWindow::reportRequested, this, [this] { save(); });
}

report::AcceptanceReport WindowReport::compose()
{
    using report::AcceptanceReport;
    AcceptanceReport r;
    r.createdAt = QDateTime::currentDateTime();
    // Takes the operator from USER, falling back to USERNAME; empty when neither is set.
    r.operatorName = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    // portName is a callable that may be unset, in which case the port stays empty.
    r.port = m_window.portName ? m_window.portName() : QString();
    // Only the file name goes into the report, without its directory.
    r.configurationFile = QFileInfo(m_window.configFileName).fileName();
    report::takeConfiguration(r, m_window.form);

    const DeviceExchange& exchange = m_window.exchange();
    const QByteArray& answer = exchange.lastAnswer();
    // Identity is read only from a non-empty answer to a configuration read or write; any other
    // last answer leaves it unknown.
    const bool configuration = !answer.isEmpty()
                               && (exchange.lastAnswerFunction() == kFunctionReadConfiguration
                                   || exchange.lastAnswerFunction() == kFunctionWriteConfiguration);
    if (configuration) {
        r.identity = report::identityOf(answer, m_window.form);
    }
    const DeviceExchange::Command command = exchange.lastCommand();
    // Builds a full check only when there is a compared image and the last command was a write or
    // a check. The message is the text of the last report with a checked, written or check-failed
    // outcome, or empty when none has one.
    if (configuration && !exchange.comparedImage().image.isEmpty()
        && (command == DeviceExchange::Command::Write || command == DeviceExchange::Command::Check)) {
        QString message;
        for (const ExchangeReport& e : exchange.reports())
            if (e.outcome == ExchangeOutcome::Checked || e.outcome == ExchangeOutcome::Written
                || e.outcome == ExchangeOutcome::CheckFailed)
                message = e.text;
        r.check = report::checkOf(exchange.comparedImage(), answer, commandName(command), message);
    } else if (configuration && command == DeviceExchange::Command::Read) {
        r.check.command = commandName(command);
        r.check.notes << QStringLiteral("конфигурация прочитана из модуля командой «Чтение»; сравнение с файлом не выполнялось");
    }

    // Needs both the accessor and a window that has a snapshot; otherwise the note below says the
    // window never polled.
    if (MeasurementWindow* m = m_window.measurement ? m_window.measurement() : nullptr; m && m->lastSnapshot()) {
        // The window's run, judged as it judges it; the last snapshot that brought values.
        r.measurement.take(m->plan(), m->judgement());
        report::noteCoefficients(r, r.measurement.plan);
        if (m->lastSnapshot()->portLost)
            r.measurement.stopped = QStringLiteral("порт потерян в опросе %1: %2")
                                        .arg(m->lastSnapshot()->poll)
                                        .arg(QString::fromStdString(m->lastSnapshot()->error));
        // Equal poll numbers mean the latest snapshot brought values. Otherwise the report holds
        // an earlier one, and the note says so.
        r.measurement.note = r.measurement.snapshot.poll == m->lastSnapshot()->poll
                                 ? QStringLiteral("последний снимок окна «Измерения»")
                                 : QStringLiteral("последний снимок окна «Измерения», принёсший значения");
    } else {
        r.measurement.note = QStringLiteral("окно «Измерения» не опрашивало модуль");
    }
    return r;
}

bool WindowReport::save()
{
    // A cancelled dialog or an empty path returns false before anything is composed.
    const std::optional<QString> path = m_window.user.saveFileName(QStringLiteral("PDF (*.pdf)"), QStringLiteral("pdf"));
    if (!path || path->isEmpty()) return false;
    const report::AcceptanceReport r = compose();
    const QFileInfo pdf(*path);
    // The JSON sits next to the PDF: for /tmp/a.report.pdf, completeBaseName is a.report, giving
    // /tmp/a.report.json.
    const QString json = pdf.path() + QLatin1Char('/') + pdf.completeBaseName() + QStringLiteral(".json");
    QString error;
    m_window.user.setBusy(true);
    // The JSON is written only after the PDF succeeds, and error holds the reason from whichever
    // failed. A PDF already written stays when the JSON fails.
    const bool written = report::writePdf(r, *path, error) && report::writeFile(json, report::toJson(r), error);
    // The busy state is cleared before any message box so the dialog is not shown while busy.
    m_window.user.setBusy(false);
    if (!written) {
        m_window.user.message(box_caption::error, QStringLiteral("Не могу записать файл ") + error, User::Icon::Exclamation);
        return false;
    }
    m_window.user.message(box_caption::ok, QStringLiteral("Отчёт сохранён: %1\n%2").arg(*path, json), User::Icon::Information);
    return true;
}
