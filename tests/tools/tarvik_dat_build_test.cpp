// tarvik-dat build: files from the JSON that show --json prints, back to the same bytes;
// what it refuses and which defaults stand in for keys left out.
#include "DatBuild.h"
#include "DatBytes.h"
#include "DatReport.h"

#include "files/ConfigurationFile.h"
#include "model/ControlIds.h"
#include "model/MemoryMainForm.h"
#include "model/ModelTables.h"
#include "model/StartValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Reads the bytes with dat::read and returns the JSON report that show --json prints. A failed
// read is recorded as a test failure and returns an empty array, so the comparison that follows
// fails instead of touching an empty result.
QByteArray showJson(const QByteArray& bytes)
{
    const dat::ReadResult r = dat::read(bytes);
    EXPECT_TRUE(r.file);
    return r.file ? jsonReport(*r.file) : QByteArray();
}

// Runs buildFromJson on the serialized object. With error null, the build must succeed, so any
// message becomes a test failure. With error given, the message is handed back for the caller to
// check and nothing is expected here.
QByteArray build(const QJsonObject& json, QString* error = nullptr)
{
    const BuildResult r = buildFromJson(QJsonDocument(json).toJson());
    if (error)
        *error = r.error;
    else
        EXPECT_EQ(r.error, QString());
    // A refused build's bytes are compared against an empty array by
    // RefusesNamingTheKeyAndItsRange, so only a successful build is expected to return content.
    return r.bytes;
}

// Files as the window saves them: its start values and the 27 quantities the module serves,
// then edited.
QByteArray savedByTheWindow(const std::function<void(MemoryMainForm&)>& edit)
{
    // The start values go in first, so every setting the edit leaves alone holds what a new window
    // holds.
    MemoryMainForm form;
    applyStartValues(form);
    RegisterMap& map = form.registers();
    // The start rows are dropped so the file holds exactly the 27 served rows. Rows and
    // hiddenFlags are cleared together and then grown together, one flag for each row.
    map.rows.clear();
    map.hiddenFlags.clear();
    for (int r = 0; r < 27; ++r) {
        const QString name = servedRowName(r);
        // Each row takes four strings: name, address, size "2" and a limit. The address is the row
        // index as six hex digits, so row 26 gives "0x00001a". Rows whose name holds "Частота"
        // take "50000" and the rest take "5000".
        map.rows << name << QStringLiteral("0x%1").arg(r, 6, 16, QChar(u'0')) << "2"
                 << (name.contains("Частота") ? "50000" : "5000");
        map.hiddenFlags.append(char(0));
        // The form's register list gets row r alongside map row r, so both hold the same rows
        // before the edit and the store.
        form.registerList().insertRow(r, name, true, 0);
    }
    // The edit runs after the rows exist, so a case may address rows 0..26 and their hidden flags.
    edit(form);
    return dat::write(storeConfiguration(form));
}

TEST(TarvikDatBuild, FilesTheWindowSavesComeBackByteForByte)
{
    // Each case carries a name, which is streamed into a failing expectation to tell the cases
    // apart.
    const QList<std::pair<const char*, std::function<void(MemoryMainForm&)>>> cases{
        {"start values", [](MemoryMainForm&) {}},
        {"IEC, address 300, groups, 0xE5 options",
         [](MemoryMainForm& f) {
             InterfaceSettings& s = f.settings();
             s.deviceId = 8561;
             s.protocol = 1;
             s.deviceAddress = 300;
             s.asduAddressSize = 2;
             s.ioaSize = 3;
             s.cotSize = 2;
             s.useE5ForFc9 = 1;
             s.returnAsdu = 0;
             // The ASDU type is picked through its selector by the text "21", as a user picks it,
             // and is not written as a number.
             f.selector(ctl::asduType).selectByText("21");
             f.registerList().setText(0, RegisterList::Group, "3");
             // Row 26 is the last of the 27, so groups are set at both ends of the list.
             f.registerList().setText(26, RegisterList::Group, "255");
         }},
        {"a hidden row", [](MemoryMainForm& f) { f.registers().hiddenFlags[3] = 1; }},
        {"short layout", [](MemoryMainForm& f) { f.settings().shortLayout = 1; }},
    };
    for (const auto& [what, edit] : cases) {
        const QByteArray saved = savedByTheWindow(edit);
        // This is the round trip under test: saved bytes go to the JSON report and back through
        // build, and the result must equal the saved bytes exactly.
        EXPECT_EQ(build(QJsonDocument::fromJson(showJson(saved)).object()), saved) << what;
    }
}

// Files the window does not save: the extended layout, blocks cut short, bytes behind the
// last block, a returnAsdu byte other than 0 and 1.
TEST(TarvikDatBuild, OtherFilesComeBackByteForByte)
{
    // Builds a three-register file that ends after the IEC block and two more bytes. returnAsdu is
    // the last of the eight IEC bytes, so each case can vary it.
    const auto head = [](std::uint8_t returnAsdu) {
        return DatBytes()
            .u32(8562)
            .u8(3)
            .record("Ua", "0x000000", "2", 0, "1.000")
            .record("Время (tms)", "0x000001", "4", 0, "1.000")
            .record("Частота", "0x000003", "2", 0x100, "0.500")
            .line(1, 0xC7, 2, 0x10)
            .iec(1, 1, 2, 10, 1, 0, 0, returnAsdu)
            .bytes({25, 20});
    };
    // Appends a second-line block: one zero byte, one 4-byte descriptor, six 3-byte ratios, two
    // 16-bit limits, a 16-bit address, a mode byte and a protocol byte. Since 0, 0, 10 reads as
    // 10, the last ratio's bytes 0, 1, 0 read as 256, and the byte-for-byte check must carry that
    // through.
    const QByteArray extended = head(1).u8(0).bytes({0x01, 0x27, 0xA1, 0x4A})
                                    .bytes({0, 0, 10, 0, 0, 10, 0, 0, 10, 0, 0, 20, 0, 0, 20, 0, 1, 0})
                                    .u16(400).u16(6000).u16(17).u8(0x15).u8(4);
    const QList<std::pair<const char*, QByteArray>> cases{
        {"extended", extended},
        {"extended with bytes behind it", DatBytes().raw(extended).bytes({1, 2, 3})},
        {"returnAsdu byte 7", head(7)},
        {"cut inside the second-line block", head(1).bytes({0, 1, 2, 3})},
        {"cut inside the IEC block", DatBytes().u32(8563).u8(1).record("Ua", "0x0000", "2", 0, "1.000")
                                         .line(7, 0x15, 2, 0x10).bytes({1, 2, 3})},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_EQ(build(QJsonDocument::fromJson(showJson(bytes)).object()), bytes) << what;
}

// A name stored as UTF-16 text and one behind a longer length prefix than it needs: the
// JSON says so, build writes the writer's form and names each; every field stays.
TEST(TarvikDatBuild, StringFormsTheWriterDoesNotMakeAreNamed)
{
    // Only the name and the address are stored in forms the writer does not make. The address sits
    // behind the 3-byte prefix 0xFF, 6, 0, where 6 is the length of "0x0000". Size and coefficient
    // go through str, the writer's own form.
    const QByteArray bytes = DatBytes()
                                 .u32(8563)
                                 .u8(1)
                                 .bytes({0xFF, 0xFE, 0xFF, 2, 'U', 0, 'a', 0})
                                 .bytes({0xFF, 6, 0})
                                 .raw("0x0000")
                                 .str("2")
                                 .u32(0)
                                 .str("1.000")
                                 .line(7, 0x15, 2, 0x10);
    const QJsonObject shown = QJsonDocument::fromJson(showJson(bytes)).object();
    // stringForms sits on the register and names only the fields stored in a form the writer does
    // not make. Size has no entry.
    const QJsonObject forms = shown["registers"][0]["stringForms"].toObject();
    EXPECT_EQ(forms["name"].toObject(), (QJsonObject{{"utf16", true}, {"prefixBytes", 4}}));
    EXPECT_EQ(forms["address"].toObject(), (QJsonObject{{"utf16", false}, {"prefixBytes", 3}}));
    EXPECT_FALSE(forms.contains("size"));

    const BuildResult r = buildFromJson(QJsonDocument(shown).toJson());
    ASSERT_EQ(r.error, QString());
    // There is one note for each field stored in a non-writer form. The address note comes first,
    // then the name note, and each begins with the field's path.
    ASSERT_EQ(r.notes.size(), 2);
    EXPECT_TRUE(r.notes[0].startsWith("registers[0].address: the source stored it behind a 3-byte length prefix"))
        << r.notes[0].toStdString();
    EXPECT_TRUE(r.notes[1].startsWith("registers[0].name: the source stored it as UTF-16 text behind a 4-byte"))
        << r.notes[1].toStdString();
    // The name's 4-byte prefix and 4 bytes of UTF-16 become 1 + 2, the address's prefix 3 bytes 1.
    EXPECT_EQ(r.bytes.size(), bytes.size() - 7);
    // The rebuilt file's report must equal the shown report with stringForms taken out, because
    // the rebuilt bytes use the writer's forms while every field value stays.
    QJsonObject rebuilt = QJsonDocument::fromJson(showJson(r.bytes)).object();
    QJsonObject expected = shown;
    // Reading a QJsonObject or QJsonArray out of a value gives a copy. The array and the object
    // are therefore edited and then written back, level by level.
    QJsonArray regs = expected["registers"].toArray();
    QJsonObject reg = regs[0].toObject();
    reg.remove("stringForms");
    regs[0] = reg;
    expected["registers"] = regs;
    EXPECT_EQ(rebuilt, expected);
}

// Keys left out take what a file without them gets when the configurator opens it.
TEST(TarvikDatBuild, MissingKeysTakeTheDefaultsOfAnOpenedFile)
{
    // Two registers are given with only name, address and size, so every other register key takes
    // its default.
    const QJsonArray regs{QJsonObject{{"name", "Ua"}, {"address", "0x000000"}, {"size", "2"}},
                          QJsonObject{{"name", "Частота"}, {"address", "0x000001"}, {"size", "2"}}};
    // With neither layout nor secondLine given, the short layout is built. There is no IEC block,
    // each record gets hidden 0 and coefficient "1.000", and the line block is (1, 21, 2, 16).
    EXPECT_EQ(build({{"deviceId", 8561}, {"registers", regs}}),
              DatBytes().u32(8561).u8(2).record("Ua", "0x000000", "2", 0, "1.000")
                  .record("Частота", "0x000001", "2", 0, "1.000").line(1, 21, 2, 16).data());
    // Naming the standard layout adds the IEC block with its defaults, protocol 255 first,
    // followed by the two bytes 20, 20.
    EXPECT_EQ(build({{"deviceId", 8561}, {"layout", "standard"}, {"registers", regs}}),
              DatBytes().u32(8561).u8(2).record("Ua", "0x000000", "2", 0, "1.000")
                  .record("Частота", "0x000001", "2", 0, "1.000").line(1, 21, 2, 16)
                  .iec(255, 1, 2, 10, 1, 0, 0, 1).bytes({20, 20}).data());
    // An empty secondLine object is enough to choose the extended layout. Its defaults are checked
    // through the report rather than as bytes.
    const QByteArray extended = build({{"deviceId", 8561}, {"secondLine", QJsonObject{}}, {"registers", regs}});
    const QJsonObject shown = QJsonDocument::fromJson(showJson(extended)).object();
    EXPECT_EQ(shown["layout"], "extended");
    // The default ratios are all 1. The second line's mode, address and protocol default to 199, 2
    // and 4, and 199 is the 0xC7 mode the other extended files use.
    EXPECT_EQ(shown["secondLine"]["transformerRatios"].toArray(), (QJsonArray{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(shown["secondLine"]["mode"], 199);
    EXPECT_EQ(shown["secondLine"]["address"], 2);
    EXPECT_EQ(shown["secondLine"]["protocol"], 4);
    // Default limits differ by row: 500..5500 for "Ua" and 49500..50500 for "Частота". The
    // latter's descriptor defaults to all zeros.
    EXPECT_EQ(shown["registers"][0]["limits"].toArray(), (QJsonArray{500, 5500}));
    EXPECT_EQ(shown["registers"][1]["limits"].toArray(), (QJsonArray{49500, 50500}));
    EXPECT_EQ(shown["registers"][1]["descriptor"], "00000000");
}

// What build refuses: one message naming the key by its path and what it may hold.
TEST(TarvikDatBuild, RefusesNamingTheKeyAndItsRange)
{
    // The base has two registers, the second hidden (hidden 1). It has line address low 44, IEC
    // address high 1, and a second-line block with all ratios zero and limits 500..5500. Each case
    // edits this base's report and must be refused.
    const QByteArray extended = DatBytes()
                                    .u32(8562)
                                    .u8(2)
                                    .record("Ua", "0x000000", "2", 0, "1.000")
                                    .record("Ub", "0x000001", "2", 1, "1.000")
                                    .line(44, 0xC7, 2, 0x10)
                                    .iec(1, 1, 2, 10, 1, 1, 0, 1)
                                    .bytes({25})
                                    .u8(0).bytes({0x01, 0x27, 0xA1, 0x4A}).raw(QByteArray(18, '\0'))
                                    .u16(500).u16(5500).u16(17).u8(0x15).u8(4);
    const QJsonObject base = QJsonDocument::fromJson(showJson(extended)).object();
    using Edit = std::function<void(QJsonObject&)>;
    // Returns an edit that sets one key on register i. The registers array and the register object
    // are copies, so both are written back.
    const auto inRegister = [](int i, const char* key, QJsonValue v) {
        return Edit([=](QJsonObject& o) {
            QJsonArray regs = o["registers"].toArray();
            QJsonObject r = regs[i].toObject();
            r[key] = v;
            regs[i] = r;
            o["registers"] = regs;
        });
    };
    // Returns an edit on one top-level block. An undefined value removes the key instead of
    // setting it.
    const auto inBlock = [](const char* block, const char* key, QJsonValue v) {
        return Edit([=](QJsonObject& o) {
            QJsonObject b = o[block].toObject();
            if (v.isUndefined())
                b.remove(key);
            else
                b[key] = v;
            o[block] = b;
        });
    };
    // Each case pairs an edit with the start of the expected message. The check is by prefix, so a
    // message may go on with further detail.
    const QList<std::pair<Edit, const char*>> cases{
        {[](QJsonObject& o) { o["colour"] = 1; }, "colour: unknown key; the top level holds schemaVersion, layout"},
        {inBlock("line", "speed", 9600), "line.speed: unknown key; line holds mode, addressLow"},
        {inRegister(0, "hiden", 1), "registers[0].hiden: unknown key"},
        {[](QJsonObject& o) { o["schemaVersion"] = 2; }, "schemaVersion: 2 is out of range; it takes an integer 1..1"},
        {[](QJsonObject& o) { o.remove("deviceId"); }, "deviceId: missing; it is required (an integer 0..4294967295)"},
        {inBlock("line", "mode", 256), "line.mode: 256 is out of range; it takes an integer 0..255"},
        {inBlock("line", "cellSize", 1.5), "line.cellSize: 1.5 is out of range; it takes an integer 0..255"},
        {inBlock("iec", "asduType", "21"), "iec.asduType: \"21\" is out of range; it takes an integer 0..255"},
        {inBlock("secondLine", "address", 65536), "secondLine.address: 65536 is out of range; it takes an integer 0..65535"},
        {inBlock("secondLine", "transformerRatios", QJsonArray{1, 1, 1, 1, 1, 16777216}),
         "secondLine.transformerRatios[5].v: 16777216 is out of range; it takes an integer 0..16777215"},
        {inRegister(0, "group", 0), "registers[0].group: 0 is out of range; it takes an integer 1..255"},
        {inRegister(0, "limits", QJsonArray{1, 70000}), "registers[0].limits.upper: 70000 is out of range"},
        {inRegister(0, "descriptor", "0127a1"), "registers[0].descriptor: \"0127a1\" is not 8 hex digits"},
        {inRegister(0, "name", "Ua ☃"), "registers[0].name: \"Ua ☃\" holds a character Windows-1251 has not"},
        {inRegister(1, "group", 3), "registers[1].group: a hidden register (hidden is not 0) has no group byte"},
        {[](QJsonObject& o) { o["layout"] = "long"; }, "layout: \"long\" is not a layout"},
        {[](QJsonObject& o) { o["layout"] = "standard"; }, "secondLine: only the extended layout has a second-line block"},
        // Derived keys that contradict their input.
        {[](QJsonObject& o) { o["deviceAddress"] = 45; },
         "deviceAddress: 45 contradicts line.addressLow and iec.addressHigh, from which it follows (300 there)"},
        {inBlock("line", "baud", 9600), "line.baud: 9600 contradicts line.mode, from which it follows (19200 there)"},
        {inBlock("iec", "protocolName", "MODBUS RTU"), "iec.protocolName: \"MODBUS RTU\" contradicts iec.protocol"},
        {inBlock("iec", "returnAsdu", 0), "iec.returnAsdu: 0 contradicts iec.returnAsduByte, from which it follows (1 there)"},
        {inBlock("secondLine", "currentRatios", QJsonArray{5, 5, 5}),
         "secondLine.currentRatios: [5,5,5] contradicts secondLine.transformerRatios"},
        {inRegister(0, "k1", "2500"), "registers[0].k1: \"2500\" contradicts registers[0].coefficient (and name)"},
        {inRegister(0, "unit", "kV"), "registers[0].unit: \"kV\" contradicts registers[0].descriptor, from which it follows (\"V\" there)"},
        {inRegister(1, "listed", true), "registers[1].listed: true contradicts registers[1].hidden"},
        // An input key the bytes cannot carry: trailing bytes that read as a second-line block.
        {[](QJsonObject& o) {
             o.remove("secondLine");
             o["layout"] = "standard";
             // The hex string holds two digits for each byte of exactly one second-line block,
             // sized by secondLineSize for a single record. Those trailing bytes would therefore
             // read back as that block.
             o["trailingBytes"] = QString(2 * dat::secondLineSize({dat::Record{"Ua", "0", "2", 0, "1"}}), u'0');
             QJsonArray regs = o["registers"].toArray();
             // These register keys are the ones the second-line block supplies. With them gone,
             // the first complaint left is the layout that would read back.
             for (const char* k : {"descriptor", "unit", "descriptorCoefficient", "reverse", "formatCode", "limits"}) {
                 QJsonObject r = regs[0].toObject();
                 r.remove(k);
                 regs[0] = r;
             }
             o["registers"] = regs;
         },
         "layout: \"standard\" would read back from the file as \"extended\""},
    };
    // The unedited base must build to the same bytes first; otherwise a refusal below could pass
    // or fail for an unrelated reason.
    ASSERT_EQ(build(base), extended); // the base itself builds
    {
        QJsonObject upper = base;
        // Uppercase hex in the descriptor must build the same bytes as the report's lowercase.
        inRegister(0, "descriptor", "0127A14A")(upper); // hex digits in either case
        EXPECT_EQ(build(upper), extended);
    }
    for (const auto& [edit, expected] : cases) {
        QJsonObject json = base;
        edit(json);
        QString error;
        // Passing error keeps the helper from failing on the message. The bytes must be empty and
        // the message must start with the expected text.
        EXPECT_EQ(build(json, &error), QByteArray()) << expected;
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(expected))) << "expected: " << expected << "\n     got: " << error.toStdString();
    }
    // Cut-off JSON and a top-level array are refused before any key is checked, each with its own
    // message prefix.
    const QString notJson = buildFromJson("{\"deviceId\": 1,").error;
    EXPECT_TRUE(notJson.startsWith("not JSON: ")) << notJson.toStdString();
    EXPECT_TRUE(buildFromJson("[]").error.startsWith("the JSON is not an object"));
}

} // namespace
