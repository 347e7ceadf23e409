// "Открыть" and "Сохранить" in the main window, as a user clicks them.
#include "DatBytes.h"
#include "RegisterListFixture.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

using namespace user_action;

namespace {

class OpenSaveTest : public RegisterListFixture {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

const QByteArray threeWireFile = DatBytes()
                                     .u32(8561)
                                     .u8(2)
                                     .record("Действующее значение напряжения (Ua)", "0x000000", "2", 0, "1.000")
                                     .record("Частота", "0x000001", "2", 0, "1.000")
                                     .line(5, 0x85, 2, 0x20)
                                     .iec(0, 1, 2, 10, 1, 0, 0, 1)
                                     .bytes({20, 23});

TEST_F(OpenSaveTest, OpenShowsTheFileAndSaveWritesItBack)
{
    user.fileNames = {write("three.dat", threeWireFile), dir.filePath("copy.dat")};
    click(w(ctl::open));
    EXPECT_TRUE(user.messageTexts().isEmpty());
    EXPECT_EQ(text(ctl::fileName), "three.dat");
    EXPECT_EQ(listNames(), (QStringList{"Напряжение (Ua)", "Частота"}));
    EXPECT_EQ(column(RegisterList::K1), (QStringList{"5000", "50000"}));
    EXPECT_EQ(column(RegisterList::Group), (QStringList{"", "3"}));
    EXPECT_EQ(selected(ctl::protocol), "MODBUS RTU");
    EXPECT_EQ(text(ctl::address), "5");
    EXPECT_EQ(model().wiring, wiring_code::threeWire);

    click(w(ctl::save));
    EXPECT_TRUE(user.messageTexts().isEmpty());
    EXPECT_EQ(text(ctl::fileName), "copy.dat");
    QFile saved(dir.filePath("copy.dat"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), threeWireFile);
}

TEST_F(OpenSaveTest, AFileCutShortLeavesTheWindowAsItWas)
{
    user.fileNames = {write("three.dat", threeWireFile), write("cut.dat", threeWireFile.left(40))};
    click(w(ctl::open));
    click(w(ctl::open));
    ASSERT_EQ(user.messageTexts().size(), 1);
    EXPECT_TRUE(user.messageTexts()[0].startsWith("Не могу прочитать файл " + dir.filePath("cut.dat") + ": "));
    EXPECT_EQ(text(ctl::fileName), "three.dat");
    EXPECT_EQ(listNames(), (QStringList{"Напряжение (Ua)", "Частота"}));
    EXPECT_EQ(dlg->registers().rowCount(), 2);
}

} // namespace
