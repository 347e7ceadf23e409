#include "features/MeasurementFeatures.h"

#include "link/DeviceExchange.h"
#include "measure/MeasureCommand.h"
#include "report/WindowReport.h"

namespace {

class LinkedMeasurementFeatures final : public MeasurementFeatures {
public:
    explicit LinkedMeasurementFeatures(const Window& w)
        : m_measure({w.dialog, w.form, w.user, w.portName, w.exchangeOwnsPort, w.configFileName,
                     [exchange = w.exchange] { return exchange ? exchange().moduleImage() : QByteArray(); }}),
          m_report({w.dialog, w.form, w.user, w.portName, w.configFileName, w.exchange,
                    [this] { return m_measure.window(); }})
    {
    }

    void openMeasurement() override
    {
        m_measure.open();
        // The measurement window's own "Отчёт" writes the same report.
        m_report.attach(m_measure.window());
    }
    void saveReport() override { m_report.save(); }

    MeasureCommand& measure() override { return m_measure; }
    WindowReport& report() override { return m_report; }

private:
    // In this order, so that the report, which reads the measurement window, goes first.
    MeasureCommand m_measure;
    WindowReport m_report;
};

} // namespace

std::unique_ptr<MeasurementFeatures> makeMeasurementFeatures(const MeasurementFeatures::Window& window, QString&)
{
    return std::make_unique<LinkedMeasurementFeatures>(window);
}
