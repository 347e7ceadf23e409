// "Измерения" and "Отчёт" live in a module of their own that the window loads when one of
// them is first asked for: the window starts without Qt Charts and the poller.
#include "MainWindowFixture.h"
#include "features/MeasurementModule.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>

namespace {

// The libraries and modules this process has mapped.
QString mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}

QWidget* topLevelOfClass(const char* className)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), className) == 0) return w;
    return nullptr;
}

class MeasurementModuleTest : public MainWindowFixture {
protected:
    void press(const char* button) { dlg->findChild<QPushButton*>(QString::fromLatin1(button))->click(); }
};

TEST_F(MeasurementModuleTest, LoadedFromBesideTheProgramOnTheFirstMeasurement)
{
    EXPECT_TRUE(QFile::exists(measurementModulePath())) << measurementModulePath().toStdString();
    EXPECT_FALSE(mappedFiles().contains(QLatin1String("libQt6Charts"))) << "Qt Charts loaded with the main window";
    EXPECT_EQ(topLevelOfClass("MeasurementWindow"), nullptr);

    press("measureButton");
    EXPECT_TRUE(user.messageTexts().isEmpty()) << user.messageTexts().join(" | ").toStdString();
    QWidget* window = topLevelOfClass("MeasurementWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const QString maps = mappedFiles();
    EXPECT_TRUE(maps.contains(measurementModulePath())) << "module not loaded from " << measurementModulePath().toStdString();
    EXPECT_TRUE(maps.contains(QLatin1String("libQt6Charts")));

    // A second press brings the same window forward; the window goes with the main window.
    window->hide();
    press("measureButton");
    EXPECT_EQ(topLevelOfClass("MeasurementWindow"), window);
    EXPECT_TRUE(window->isVisible());
    dlg.reset();
    EXPECT_EQ(topLevelOfClass("MeasurementWindow"), nullptr);
}

TEST_F(MeasurementModuleTest, AMissingModuleIsToldAndAskedForAgainNextTime)
{
    int loads = 0;
    dlg->setMeasurementFactory([&](const MeasurementFeatures::Window& window, QString& error) {
        ++loads;
        return loadMeasurementModule(QStringLiteral("/nonexistent/tarvik/measurement.so"), window, error);
    });
    press("reportButton");
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(user.boxes[0].icon, User::Icon::Exclamation);
    EXPECT_TRUE(user.boxes[0].text.startsWith(QStringLiteral("Измерения и отчёт недоступны: не загружен их модуль.\n")))
        << user.boxes[0].text.toStdString();
    EXPECT_TRUE(user.boxes[0].text.contains(QLatin1String("/nonexistent/tarvik/measurement.so")));
    press("measureButton");
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(user.boxes.size(), 2u);
    EXPECT_EQ(topLevelOfClass("MeasurementWindow"), nullptr);
    EXPECT_TRUE(dlg->isVisible());
}

} // namespace
