// tarvik-dat: reports of the three layouts, and the program as an engineer runs it.
#include "DatBytes.h"
#include "DatReport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Short layout: one register and the line block, with nothing after it.
QByteArray shortFile()
{
    return DatBytes().u32(8563).u8(1).record("Выходной код (Nout)", "0x0000", "2", 0, "1.000").line(7, 0x15, 2, 0x10);
}

// Standard layout: three registers, the third hidden with 0x100, then the line block, the eight
// IEC bytes and two more bytes.
QByteArray standardFile()
{
    return DatBytes()
        .u32(8561)
        .u8(3)
        .record("Действующее значение напряжения (Ua)", "0x000000", "2", 0, "1.000")
        .record("Частота", "0x000001", "2", 0, "1.000")
        .record("Резерв", "0x000002", "2", 0x100, "1.000")
        .line(44, 0xF9, 2, 0x20)
        .iec(1, 2, 3, 21, 2, 1, 5, 1)
        .bytes({25, 19});
}

// Extended layout: the standard part followed by a 31-byte second-line block. It holds a zero
// byte, one 4-byte descriptor, six 3-byte ratios, limits 500 and 5500, address 17, mode 0x15 and
// protocol 4: 1 + 4 + 18 + 2 + 2 + 2 + 1 + 1 = 31.
QByteArray extendedFile()
{
    return DatBytes()
        .u32(8562)
        .u8(2)
        .record("Ua", "0x000000", "2", 0, "1.000")
        .record("Время (tms)", "0x000001", "4", 0, "1.000")
        .line(1, 0xC7, 2, 0x10)
        .iec(1, 1, 2, 10, 1, 0, 0, 1)
        .bytes({20, 20})
        .u8(0)
        .bytes({0x01, 0x27, 0xA1, 0x4A})
        .bytes({0, 0, 10, 0, 0, 10, 0, 0, 10, 0, 0, 20, 0, 0, 20, 0, 0, 20})
        .u16(500)
        .u16(5500)
        .u16(17)
        .u8(0x15)
        .u8(4);
}

// A failed read is recorded as a test failure, and a default File is returned so the test runs on
// to its own checks.
dat::File parse(const QByteArray& bytes)
{
    const dat::ReadResult r = dat::read(bytes);
    EXPECT_TRUE(r.file);
    return r.file.value_or(dat::File{});
}

TEST(TarvikDatReport, TextShowsSettingsAndRegistersAsTheConfiguratorWould)
{
    const QString text = textReport(parse(standardFile()));
    // Device address 300 comes from line address low 44 and IEC address high 1: 1 × 256 + 44. The
    // hidden row shows "hidden 256" where other rows show a group, and a long name also shows the
    // form it is shown as.
    const QStringList expected{
        "Layout:          standard",
        "Device ID:       8561",
        "Device address:  300",
        "Line mode:       0xF9 (76800 baud, parity НЕЧЕТ, stop bits 2, RTU)",
        "Cell size:       2",
        "Wiring:          0x20 (3-wire)",
        "Protocol:        1 (МЭК-101)",
        "IEC field sizes: ASDU address 2, object address 3, cause 2",
        "ASDU type:       21",
        "0xE5 options:    0x05",
        "Return ASDU:     1",
        "Registers:       3",
        "    1  0x000000  size 2  K1 5000  group 5  Действующее значение напряжения (Ua)  (shown as \"Напряжение (Ua)\")",
        "    2  0x000001  size 2  K1 50000  group 255  Частота",
        "    3  0x000002  size 2  K1 5000  hidden 256  Резерв",
    };
    // The whole report is compared, with lines joined by newlines and one newline after the last
    // line.
    EXPECT_EQ(text, expected.join('\n') + '\n');
}

TEST(TarvikDatReport, JsonCarriesEveryBlock)
{
    // Line mode 0xC7 reads as 19200 baud with parity "ЧЕТ". Second-line mode 0x15 reads as 9600
    // baud, and protocol 4 reads as "ZezOdu".
    const QJsonObject root = QJsonDocument::fromJson(jsonReport(parse(extendedFile()))).object();
    EXPECT_EQ(root["layout"].toString(), "extended");
    EXPECT_EQ(root["deviceId"].toInt(), 8562);
    EXPECT_EQ(root["line"]["baud"].toInt(), 19200);
    EXPECT_EQ(root["line"]["parity"].toString(), "ЧЕТ");
    EXPECT_EQ(root["iec"]["asduType"].toInt(), 10);
    EXPECT_EQ(root["secondLine"]["address"].toInt(), 17);
    EXPECT_EQ(root["secondLine"]["protocolName"].toString(), "ZezOdu");
    EXPECT_EQ(root["secondLine"]["baud"].toInt(), 9600);
    EXPECT_EQ(root["secondLine"]["transformerRatios"].toArray(), (QJsonArray{10, 10, 10, 20, 20, 20}));
    const QJsonArray regs = root["registers"].toArray();
    ASSERT_EQ(regs.size(), 2);
    // The descriptor is shown as eight lowercase hex digits, and the first register's group is
    // null.
    EXPECT_EQ(regs[0]["descriptor"].toString(), "0127a14a");
    EXPECT_EQ(regs[0]["limits"].toArray(), (QJsonArray{500, 5500}));
    EXPECT_EQ(regs[0]["group"], QJsonValue());
    EXPECT_EQ(regs[1]["name"].toString(), "Время (tms)");
    EXPECT_EQ(regs[1]["k1"].toString(), "");
    EXPECT_FALSE(regs[1].toObject().contains("descriptor")); // time rows take none
    // Decoded beside the bytes: the unit with its prefix (bits 3-5: 1, none), D / 65536,
    // bit 6 and bits 0-2; the ratios by phase.
    EXPECT_EQ(regs[0]["unit"].toString(), "V");
    // 0x0127A1 is 75681, so the coefficient is 75681 / 65536 ≈ 1.15480, which the text shows as
    // 1.1548. 0x4A is 0b1001010, so bits 0-2 give 2, bits 3-5 give 1 and bit 6 is set.
    EXPECT_NEAR(regs[0]["descriptorCoefficient"].toDouble(), 0x0127A1 / 65536.0, 1e-9);
    EXPECT_TRUE(regs[0]["reverse"].toBool());
    EXPECT_EQ(regs[0]["formatCode"].toInt(), 2);
    // The six transformer ratios split into voltage A, B, C, then current A, B, C.
    EXPECT_EQ(root["secondLine"]["voltageRatios"].toArray(), (QJsonArray{10, 10, 10}));
    EXPECT_EQ(root["secondLine"]["currentRatios"].toArray(), (QJsonArray{20, 20, 20}));
    const QString text = textReport(parse(extendedFile()));
    EXPECT_TRUE(text.contains("descriptor 0127a14a (unit V, coefficient 1.1548, code 2, reverse)  limits 500..5500  Ua\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("voltage A 10, B 10, C 10; current A 20, B 20, C 20")) << text.toStdString();
}

// The protocol code as the configurator takes it: 4 is ZezOdu on the second line only, and
// MODBUS RTU on line 1 like every other unknown code.
TEST(TarvikDatReport, ProtocolCodesReadAsTheConfiguratorReadsThem)
{
    // Each code is written to both the IEC protocol byte and the second-line protocol byte, paired
    // with the name each line must give.
    struct Case {
        std::uint8_t code;
        const char* line1;
        const char* line2;
    };
    for (const Case& c : {Case{1, "МЭК-101", "МЭК-101"}, Case{255, "MODBUS ASCII", "MODBUS ASCII"},
                          Case{4, "MODBUS RTU", "ZezOdu"}, Case{0, "MODBUS RTU", "MODBUS RTU"},
                          Case{7, "MODBUS RTU", "MODBUS RTU"}}) {
        // A one-register extended file in which the last byte of the second-line block carries the
        // code.
        const QByteArray bytes = DatBytes()
                                     .u32(8562)
                                     .u8(1)
                                     .record("Ua", "0x000000", "2", 0, "1.000")
                                     .line(1, 0xC7, 2, 0x10)
                                     .iec(c.code, 1, 2, 10, 1, 0, 0, 1)
                                     .bytes({20})
                                     .u8(0)
                                     .bytes({0x01, 0x27, 0xA1, 0x4A})
                                     .raw(QByteArray(18, '\0'))
                                     .u16(500)
                                     .u16(5500)
                                     .u16(17)
                                     .u8(0x15)
                                     .u8(c.code);
        const dat::File file = parse(bytes);
        const QString text = textReport(file);
        EXPECT_TRUE(text.contains(QStringLiteral("Protocol:        %1 (%2)\n").arg(c.code).arg(QString::fromUtf8(c.line1))))
            << int(c.code) << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("protocol %1 (%2)").arg(c.code).arg(QString::fromUtf8(c.line2))))
            << int(c.code) << "\n" << text.toStdString();
        const QJsonObject root = QJsonDocument::fromJson(jsonReport(file)).object();
        EXPECT_EQ(root["iec"]["protocolName"].toString(), QString::fromUtf8(c.line1)) << int(c.code);
        EXPECT_EQ(root["secondLine"]["protocolName"].toString(), QString::fromUtf8(c.line2)) << int(c.code);
    }
}

// "возвращать ASDU" is on for any byte but 0: the text and the JSON say the same.
TEST(TarvikDatReport, ReturnAsduShowsItsMeaningInTextAndJson)
{
    for (const int byte : {0, 1, 5, 255}) {
        const dat::File file = parse(DatBytes()
                                         .u32(8561)
                                         .u8(1)
                                         .record("Ua", "0x000000", "2", 0, "1.000")
                                         .line(1, 0xF9, 2, 0x20)
                                         .iec(1, 2, 3, 21, 2, 0, 5, static_cast<std::uint8_t>(byte))
                                         .bytes({20}));
        // Any nonzero byte means on, so 5 and 255 count as on just as 1 does.
        const int meaning = byte != 0 ? 1 : 0;
        EXPECT_TRUE(textReport(file).contains(QStringLiteral("Return ASDU:     %1\n").arg(meaning))) << byte;
        const QJsonObject root = QJsonDocument::fromJson(jsonReport(file)).object();
        EXPECT_EQ(root["iec"]["returnAsdu"].toInt(), meaning) << byte;
    }
}

// A file that ends inside the IEC block: every field it holds is shown, the others are
// named as missing, and the report says where the block ends.
TEST(TarvikDatReport, CutIecBlockShowsTheFieldsTheFileHolds)
{
    // For each case: the IEC bytes the file holds, report lines that must appear, and the exact
    // set of keys in the JSON iec object.
    struct Case {
        std::vector<std::uint8_t> iecBytes;
        QStringList lines;
        QStringList jsonKeys;
    };
    const QString absent = QStringLiteral("(not in the file)");
    // The cases cut after 1, 4 and 7 of the 8 fixed bytes. Fields the file holds are shown, and
    // the rest read "(not in the file)" in the text and are absent from the JSON. protocolName
    // follows from protocol, and complete is always present.
    const Case cases[] = {
        {{1},
         {"IEC block:       cut short: the file ends after 1 of its 8 fixed bytes", "Protocol:        1 (МЭК-101)",
          "IEC field sizes: ASDU address " + absent + ", object address " + absent + ", cause " + absent,
          "ASDU type:       " + absent, "Return ASDU:     " + absent},
         {"complete", "protocol", "protocolName"}},
        {{1, 2, 3, 21},
         {"IEC block:       cut short: the file ends after 4 of its 8 fixed bytes",
          "IEC field sizes: ASDU address 2, object address 3, cause " + absent, "ASDU type:       21",
          "Address high:    " + absent},
         {"complete", "protocol", "protocolName", "asduAddressSize", "ioaSize", "asduType"}},
        {{1, 2, 3, 21, 2, 1, 5},
         {"IEC block:       cut short: the file ends after 7 of its 8 fixed bytes", "Address high:    1",
          "0xE5 options:    0x05", "Return ASDU:     " + absent},
         {"complete", "protocol", "protocolName", "asduAddressSize", "ioaSize", "asduType", "cotSize", "addressHigh",
          "e5Options"}},
    };
    for (const Case& c : cases) {
        const dat::File file = parse(DatBytes()
                                         .u32(8561)
                                         .u8(2)
                                         .record("Ua", "0x000000", "2", 0, "1.000")
                                         .record("Ub", "0x000001", "2", 0, "1.000")
                                         .line(1, 0xF9, 2, 0x20)
                                         .raw(QByteArray(reinterpret_cast<const char*>(c.iecBytes.data()),
                                                         static_cast<qsizetype>(c.iecBytes.size()))));
        const QStringList text = textReport(file).split('\n');
        for (const QString& line : c.lines)
            EXPECT_TRUE(text.contains(line)) << c.iecBytes.size() << ": " << line.toStdString() << "\n"
                                             << text.join('\n').toStdString();
        const QJsonObject root = QJsonDocument::fromJson(jsonReport(file)).object();
        const QJsonObject iec = root["iec"].toObject();
        // Both lists are sorted so that only the set of keys is compared.
        QStringList keys = iec.keys();
        QStringList expected = c.jsonKeys;
        keys.sort();
        expected.sort();
        EXPECT_EQ(keys, expected) << c.iecBytes.size();
        EXPECT_FALSE(iec["complete"].toBool());
    }
}

// Holds the exit code and both output streams of one program run.
struct ProgramRun {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// Starts the program at TARVIK_DAT_PATH, waits up to 10 seconds and collects the exit code and
// both streams. A run that does not finish in time is a test failure.
ProgramRun tarvikDat(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(TARVIK_DAT_PATH), args);
    EXPECT_TRUE(p.waitForFinished(10000));
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

TEST(TarvikDatProgram, ShowsEachLayoutAsTextAndJson)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
        const char* layout;
    } files[] = {{"short.dat", shortFile(), "short"},
                 {"standard.dat", standardFile(), "standard"},
                 {"extended.dat", extendedFile(), "extended"}};
    for (const auto& f : files) {
        // Tags each failure with the file name.
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(f.name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(f.bytes);
        out.close();

        const ProgramRun text = tarvikDat({"show", path});
        EXPECT_EQ(text.exitCode, 0);
        // The program's text output must be exactly textReport of the same bytes, with nothing on
        // standard error.
        EXPECT_EQ(QString::fromUtf8(text.out), textReport(parse(f.bytes)));
        EXPECT_TRUE(text.err.isEmpty());

        const ProgramRun json = tarvikDat({"show", "--json", path});
        EXPECT_EQ(json.exitCode, 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json.out, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(doc["layout"].toString(), f.layout);
        // The JSON output must parse, name its layout, and equal jsonReport byte for byte.
        EXPECT_EQ(json.out, jsonReport(parse(f.bytes)));
    }
}

// A file cut inside its second-line block is shown (exit 0) with what it holds, a line that
// says the block is cut, not "Trailing bytes", and a note on standard error.
TEST(TarvikDatProgram, FileCutInsideABlockIsShownWithANote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.dat");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Dropping 10 bytes from the 31-byte second-line block leaves 21, which both the text line and
    // the JSON cut object report.
    const QByteArray cutBytes = extendedFile().chopped(10);
    out.write(cutBytes);
    out.close();

    const ProgramRun text = tarvikDat({"show", path});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains("Second line:     cut short: the file holds 21 of its 31 bytes; defaults stand in\n"))
        << text.out.toStdString();
    EXPECT_FALSE(text.out.contains("Trailing bytes"));
    // The note is cutNoteEn of the same parse, prefixed by the program name and the path. It names
    // the default transformer ratios of 1.
    EXPECT_EQ(QString::fromUtf8(text.err), "tarvik-dat: " + path + ": " + dat::cutNoteEn(parse(cutBytes)) + "\n");
    EXPECT_TRUE(text.err.contains("transformer ratios 1")) << text.err.toStdString();

    const ProgramRun json = tarvikDat({"show", "--json", path});
    EXPECT_EQ(json.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(root["cut"]["block"].toString(), "secondLine");
    EXPECT_EQ(root["cut"]["held"].toInt(), 21);
    // The 21 held bytes are kept as 42 hex digits in trailingBytes.
    EXPECT_EQ(root["trailingBytes"].toString().size(), 2 * 21);  // the key kept
    // JSON mode writes the same note on standard error.
    EXPECT_EQ(json.err, text.err);
}

TEST(TarvikDatProgram, MalformedFilesAndWrongUsageFail)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.dat");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Twelve bytes are written: the 4-byte device ID and the 1-byte count fill offsets 0..4, so
    // the first record's name starts at offset 5 and the file ends inside it.
    out.write(standardFile().left(12));
    out.close();

    const ProgramRun cut = tarvikDat({"show", path});
    // An unreadable file exits with 1 and leaves standard output empty.
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(cut.out.isEmpty());
    EXPECT_EQ(QString::fromUtf8(cut.err), "tarvik-dat: " + path + ": file ends in register record 1, field 'name', offset 5\n");

    // A missing file also exits with 1. No arguments, an unknown command, or show without a path
    // each exit with 2.
    EXPECT_EQ(tarvikDat({"show", dir.filePath("missing.dat")}).exitCode, 1);
    EXPECT_EQ(tarvikDat({}).exitCode, 2);
    EXPECT_EQ(tarvikDat({"print", path}).exitCode, 2);
    EXPECT_EQ(tarvikDat({"show"}).exitCode, 2);
}

} // namespace
