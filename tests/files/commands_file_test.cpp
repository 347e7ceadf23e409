// "Открыть" and "Сохранить" with a scripted user and files on disk.
#include "DatBytes.h"
#include "QtTestApp.h"
#include "ScriptedUser.h"
#include "files/ConfigurationFile.h"
#include "model/MemoryMainForm.h"
#include "model/RegisterRules.h"
#include "ui/FileCommands.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <utility>

namespace {

// The header holds device id 8561 and a count of 3. The third record has hidden value 1. The line
// block's address low byte is 44 and the IEC block's address high byte is 1, so opening gives
// device address 44 + 1 × 256 = 300. Two group bytes follow, one for each shown register;
// OpenReadsTheChosenFile expects the first, 22, to appear as group "2".
const QByteArray standardFile = DatBytes()
                                    .u32(8561)
                                    .u8(3)
                                    .record("Действующее значение силы тока (Ia)", "0x000000", "2", 0, "1.000")
                                    .record("Частота", "0x000001", "2", 0, "1.000")
                                    .record("Резерв", "0x000002", "2", 1, "1.000")
                                    .line(44, 0xC7, 2, 0x10)
                                    .iec(1, 2, 2, 10, 1, 1, 4, 1)
                                    .bytes({22, 20});

// Each test starts from a form that already has one register, device address 17, id 1234 and the
// name old.dat. This lets expectUntouched tell that a failed open or save replaced nothing.
// Members are built in declaration order, so commands is built after the form, user and name it
// refers to.
class FileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        ASSERT_TRUE(dir.isValid());
        // What the user had before: one register, a file name, a device address.
        RegisterEntry e{"Старый", "0x000010", "4", "5000", "", false, false};
        form.registers().appendRow(e);
        // The list row carries "9" in the field the map row left empty. expectUntouched reads it
        // back from the list's Group column, so the list is checked apart from the map.
        insertListRow(form.registerList(), 0, RegisterEntry{"Старый", "0x000010", "4", "5000", "9", false, false});
        form.settings().deviceAddress = 17;
        form.settings().deviceId = 1234;
        configFileName = "old.dat";
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // An ASSERT failure here returns only from this helper; the calling test goes on with a
    // missing or short file.
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // A file that cannot be opened reads as an empty array, so a missing file and an empty file
    // compare alike.
    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Hidden is included so that a leftover dot-file from a save also appears in the listing.
    QStringList filesInDir() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // The map's rows hold only the first four fields of the SetUp entry. hiddenFlags holds one
    // zero byte for its one row. An empty calls list means the form recorded no method call.
    void expectUntouched()
    {
        EXPECT_EQ(form.registers().rows, (QStringList{"Старый", "0x000010", "4", "5000"}));
        EXPECT_EQ(form.registers().hiddenFlags, QByteArray(1, '\0'));
        ASSERT_EQ(form.registerList().count(), 1);
        EXPECT_EQ(form.registerList().text(0, RegisterList::Group), "9");
        EXPECT_EQ(form.settings().deviceAddress, 17);
        EXPECT_EQ(form.settings().deviceId, 1234u);
        EXPECT_EQ(configFileName, "old.dat");
        EXPECT_TRUE(form.calls.isEmpty());
    }

    QTemporaryDir dir;
    MemoryMainForm form;
    ScriptedUser user;
    QString configFileName;
    FileCommands commands{form, user, configFileName};
};

// The file name goes into configFileName alone, while configFilePath keeps the whole path. The
// list shows a name that differs from the stored one. The open ends with exchangeData(false) as
// the form's last recorded call.
TEST_F(FileCommandsTest, OpenReadsTheChosenFile)
{
    writeFile("a.dat", standardFile);
    user.fileNames = {path("a.dat")};
    commands.openConfiguration();
    EXPECT_TRUE(user.messageTexts().isEmpty());
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].kind, ScriptedUser::Kind::OpenFile);
    EXPECT_EQ(user.boxes[0].text, "*.dat");
    EXPECT_EQ(configFileName, "a.dat");
    EXPECT_EQ(commands.configFilePath(), path("a.dat"));
    EXPECT_EQ(form.settings().deviceAddress, 300);
    EXPECT_EQ(form.registers().rowCount(), 3);
    EXPECT_EQ(form.registerList().text(0, RegisterList::Name), "Ток (Ia)");
    EXPECT_EQ(form.registerList().text(0, RegisterList::Group), "2");
    EXPECT_EQ(form.calls.last(), "exchangeData(false)");
}

TEST_F(FileCommandsTest, OpenCancelledChangesNothing)
{
    // An empty chosen name is how the scripted user cancels the dialog.
    user.fileNames = {QString()};
    commands.openConfiguration();
    expectUntouched();
}

TEST_F(FileCommandsTest, OpenOfAMissingFileSaysSoAndChangesNothing)
{
    user.fileNames = {path("missing.dat")};
    commands.openConfiguration();
    // The expected text keeps two spaces before the path, so it must match exactly, caption and
    // icon included.
    EXPECT_EQ(user.messageTexts(), QStringList{"Не могу создать файл  " + path("missing.dat")});
    EXPECT_EQ(user.boxes.back().caption, "Ошибка");
    EXPECT_EQ(user.boxes.back().icon, User::Icon::Exclamation);
    expectUntouched();
}

TEST_F(FileCommandsTest, MalformedFileIsReportedWithItsPlaceAndTheConfigurationStays)
{
    // After the line block the file holds 8 IEC bytes and 2 group bytes, so dropping the last 10
    // keeps the whole line block. Dropping 2 more leaves only the address low byte and the mode,
    // so the read stops at the cell size, at offset lineEnd.size() - 2.
    const QByteArray lineEnd = standardFile.left(standardFile.size() - 10); // up to the line block
    struct Case {
        const char* what;
        QByteArray bytes;
        QString where;
    };
    // Four bytes are exactly the device id, so the count is missing at offset 4. Ten bytes give
    // the header, the name's length byte at offset 5 and only part of the name. In the last case,
    // a name length of 0xFF at offset 5 is reported as an invalid string length rather than as a
    // cut-off file, although only 14 bytes follow it.
    const Case cases[] = {
        {"empty", {}, "файл обрывается: заголовок, поле «код устройства», смещение 0"},
        {"inside the count", standardFile.left(4), "файл обрывается: заголовок, поле «число регистров», смещение 4"},
        {"inside a name", standardFile.left(10), "файл обрывается: запись регистра 1, поле «имя», смещение 5"},
        {"inside the line block", lineEnd.left(lineEnd.size() - 2),
         QStringLiteral("файл обрывается: блок параметров линии, поле «размер ячейки», смещение %1").arg(lineEnd.size() - 2)},
        {"impossible length", DatBytes().u32(1).u8(1).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(0).u32(1).data(),
         "недопустимая длина строки: запись регистра 1, поле «имя», смещение 5"},
    };
    // user.clear() keeps messages from earlier cases out of the comparison. The same file is
    // overwritten each time, and every case must leave the SetUp state and the old name in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user.clear();
        writeFile("bad.dat", c.bytes);
        user.fileNames = {path("bad.dat")};
        commands.openConfiguration();
        EXPECT_EQ(user.messageTexts(), QStringList{"Не могу прочитать файл " + path("bad.dat") + ": " + c.where});
        expectUntouched();
    }
}

// The scripted user answers the open dialog with a.dat and the save dialog with b.dat. Byte
// equality shows that the hidden flag and the group bytes survive an open followed by a save. Only
// the two files may remain in the folder.
TEST_F(FileCommandsTest, SaveWritesTheFileAndOpenGivesTheSameBytesBack)
{
    writeFile("a.dat", standardFile);
    user.fileNames = {path("a.dat"), path("b.dat")};
    commands.openConfiguration();
    commands.saveConfiguration();
    EXPECT_TRUE(user.messageTexts().isEmpty());
    EXPECT_EQ(configFileName, "b.dat");
    EXPECT_EQ(user.boxes.back().kind, ScriptedUser::Kind::SaveFile);
    // every byte the format carries
    EXPECT_EQ(readFile("b.dat"), standardFile);
    EXPECT_EQ(filesInDir(), (QStringList{"a.dat", "b.dat"}));
}

TEST_F(FileCommandsTest, SaveCancelledExchangesBackAndWritesNothing)
{
    user.fileNames = {QString()};
    commands.saveConfiguration();
    // Both exchangeData calls are recorded, in this order, even though no file is written and the
    // name stays old.dat.
    EXPECT_EQ(form.calls, (QStringList{"exchangeData(true)", "exchangeData(false)"}));
    EXPECT_TRUE(filesInDir().isEmpty());
    EXPECT_EQ(configFileName, "old.dat");
}

TEST_F(FileCommandsTest, SaveIntoAMissingFolderCannotCreateTheFile)
{
    const QString target = path("no/such/folder/c.dat");
    user.fileNames = {target};
    commands.saveConfiguration();
    EXPECT_EQ(user.messageTexts(), QStringList{"Не могу создать файл  " + target});
    EXPECT_EQ(form.registers().rowCount(), 1);
}

// Lets the process write files no longer than `bytes` while it lives.
class FileSizeLimit {
public:
    // getrlimit keeps the current limits for the destructor. SIGXFSZ is ignored so that a write
    // past the limit fails with an error instead of ending the process. Only the soft limit
    // rlim_cur is lowered.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The destructor puts back both the limit and the previous handler, so the limit holds only
    // for the scope around the save.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

// Twenty extra rows make the file longer than the 64-byte limit, so the write fails partway.
// Afterwards the old bytes must still be there, and c.dat must be the only file in the folder.
TEST_F(FileCommandsTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const QByteArray old("the previous configuration");
    writeFile("c.dat", old);
    for (int r = 0; r < 20; ++r) {
        form.registers().appendRow(RegisterEntry{"Регистр", "0x000000", "2", "5000", "", false, false});
        // Row 0 is the SetUp register, so the appended rows are map entries 1 to 20, each added at
        // the end of the list.
        insertListRow(form.registerList(), form.registerList().count(), form.registers().entry(r + 1));
    }
    user.fileNames = {path("c.dat")};
    {
        FileSizeLimit limit(64);
        commands.saveConfiguration();
    }
    EXPECT_EQ(user.messageTexts(), QStringList{"Не могу записать файл  " + path("c.dat")});
    EXPECT_EQ(readFile("c.dat"), old);
    EXPECT_EQ(filesInDir(), QStringList{"c.dat"});
}

} // namespace

// Whatever the form let through, no address outside its limits is stored: Save holds
// both addresses to their limits with the form rules' message (the file keeps the device
// address; the second line's stays in the model and the form).
TEST_F(FileCommandsTest, SaveHoldsAddressesToTheirLimits)
{
    // storedLow is the device address after saving. It fits in one byte, so the file must carry it
    // as the line block's low byte with address high 0. For IEC the limit is 254, so 600 becomes
    // 254 and the high byte stays 0.
    struct Case {
        const char* name;
        std::uint8_t protocol;
        std::int32_t device, line2;
        std::uint8_t storedLow;
        std::uint16_t storedLine2;
        QStringList messages;
    };
    const QString m247 = "Адрес устройства не должен превышать 247";
    const QString m254 = "Адрес устройства не должен превышать 254";
    const Case cases[] = {
        {"modbus", protocol_code::modbusRtu, 300, 500, 247, 247, {m247, m247}},
        {"iec", protocol_code::iec101, 600, 255, 254, 254, {m254, m254}},
        {"within", protocol_code::modbusRtu, 12, 34, 12, 34, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the messages and the form's calls are cleared, because the checks below count them
        // for one case only.
        user.clear();
        form.calls.clear();
        InterfaceSettings& s = form.settings();
        // With the second line present, its address is held to the same limit, which is why both
        // messages appear when both addresses are too large.
        s.line2Present = 1;
        s.protocol = s.line2Protocol = c.protocol;
        s.deviceAddress = c.device;
        s.line2Address = c.line2;
        user.fileNames = {path("limits.dat")};
        commands.saveConfiguration();
        EXPECT_EQ(user.messageTexts(), c.messages);
        EXPECT_EQ(s.deviceAddress, c.storedLow);
        EXPECT_EQ(s.line2Address, c.storedLine2);
        // the form shows what was stored
        EXPECT_EQ(form.calls.count("exchangeData(false)"), c.messages.isEmpty() ? 1 : 2);
        // Each case overwrites limits.dat. The IEC block is expected even for the MODBUS protocol.
        const FileReadOutcome stored = readConfigurationFile(path("limits.dat"));
        ASSERT_TRUE(stored.file);
        EXPECT_EQ(stored.file->line.addressLow, c.storedLow);
        ASSERT_TRUE(stored.file->iec);
        EXPECT_EQ(stored.file->iec->addressHigh, 0);
    }
}

// A load that stops halfway (an invalid argument in the form's rules) puts back the
// configuration, the list and the name it replaced: name and contents stay one file's.
TEST_F(FileCommandsTest, OpenThatStopsHalfwayKeepsTheNameAndContentsTogether)
{
    // std::exchange returns true and sets refuse to false on the first call, so only the first
    // refresh throws and the second open goes through.
    struct RefusingForm : MemoryMainForm {
        bool refuse = true;
        void refreshProtocolControls() override
        {
            if (std::exchange(refuse, false))
                throw std::invalid_argument("refused");
            MemoryMainForm::refreshProtocolControls();
        }
    };
    RefusingForm refusing;
    RegisterEntry e{"Старый", "0x000010", "4", "5000", "9", false, false};
    refusing.registers().appendRow(e);
    insertListRow(refusing.registerList(), 0, e);
    refusing.settings().deviceAddress = 17;
    // Selecting MODBUS RTU first gives something visible to check: the protocol selector must be
    // put back after the failed load.
    refusing.selector(ctl::protocol).selectByText("MODBUS RTU");
    QString name = "old.dat";
    FileCommands open{refusing, user, name};
    writeFile("a.dat", standardFile);
    user.fileNames = {path("a.dat")};
    // The exception leaves openConfiguration, yet the old rows, list, address, id 0 and selector
    // are restored. The path is not kept either.
    EXPECT_THROW(open.openConfiguration(), std::invalid_argument);
    EXPECT_EQ(name, "old.dat");
    EXPECT_TRUE(open.configFilePath().isEmpty());
    EXPECT_EQ(refusing.registers().rows, (QStringList{"Старый", "0x000010", "4", "5000"}));
    ASSERT_EQ(refusing.registerList().count(), 1);
    EXPECT_EQ(refusing.registerList().text(0, RegisterList::Group), "9");
    EXPECT_EQ(refusing.settings().deviceAddress, 17);
    EXPECT_EQ(refusing.settings().deviceId, 0u);
    EXPECT_EQ(refusing.selector(ctl::protocol).currentText(), "MODBUS RTU");

    // Opened again without the refusal, the file comes in with its name.
    user.fileNames = {path("a.dat")};
    open.openConfiguration();
    EXPECT_EQ(name, "a.dat");
    // 8561 is standardFile's device id, so this time the contents and the name came in together.
    EXPECT_EQ(refusing.settings().deviceId, 8561u);
}
