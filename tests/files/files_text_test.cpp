// Register names and coefficients between file form and model form; model tables.
#include "DatBytes.h"
#include "files/ConfigurationFile.h"
#include "model/MemoryMainForm.h"
#include "model/ModelTables.h"
#include "model/RegisterText.h"

#include <gtest/gtest.h>

namespace {

TEST(RegisterText, NormaliseRegisterName)
{
    const struct {
        QString stored;
        QString shown;
    } cases[] = {
        {"Действующее значение напряжения (Ua)", "Напряжение (Ua)"},
        {"Действующее значение силы тока (Ib)", "Ток (Ib)"},
        {"Действующее значение междуфазного напряжения (Uab)", "Междуфазное напряжение (Uab)"},
        // characters are counted from the start, wherever the phrase stands
        {"XДействующее значение напряжения (Ua)", "Напряжение  (Ua)"},
        // a name no longer than the dropped part leaves the bare prefix
        {"Действующее значение напряжения", "Напряжение "},
        {"Реактивная мощность (Q'a)", "Реактивная мощность (Qfa)"},
        {"Q'Q' twice", "QfQ' twice"},
        {"Частота", "Частота"},
        {"", ""},
    };
    // These cases show that only the first Q' is rewritten, and that names with neither pattern,
    // the empty one included, come back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(normaliseRegisterName(c.stored), c.shown) << c.stored.toStdString();
}

TEST(RegisterText, CoefficientForms)
{
    const struct {
        QString name;
        QString file;
        QString model;     // coefficientFromFile(file)
        QString fileAgain; // coefficientToFile(model)
    } cases[] = {
        {"Напряжение (Ua)", "1.000", "5000", "1.000"},
        {"Напряжение (Ua)", "0.5", "2500", "0.500"},
        {"Напряжение (Ua)", " 1.2e1xyz", "60000", "12.000"},
        {"Напряжение (Ua)", "abc", "0", "0.000"},
        {"Напряжение (Ua)", "0x10", "0", "0.000"},
        {"Напряжение (Ua)", "-0.25", "-1250", "-0.250"},
        {"Частота", "1.000", "50000", "1.000"},
        {"Wp+ (P)", "1.000", "1.000", "1.000"},
        {"Wrst", "2.5", "2.500", "2.500"},
        {"Meter", "1.000", "1.000", "1.000"},            // Latin "te" anywhere
        {"Время (tms)", "1.000", "", "1.000"},
        {"Время (ty)", "7.000", "", "1.000"},
    };
    // Toward the model, the (Ua) rows scale by 5000 and "Частота" by 50000. "Wp+ (P)", "Wrst" and
    // names with Latin "te" keep their value with three decimals. Parsing skips leading spaces,
    // takes an exponent and stops at trailing junk, but reads "0x10" and "abc" as 0. Time rows get
    // no model value and go back to the file as "1.000" whatever the file held.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.name + " " + c.file).toStdString());
        const QString model = coefficientFromFile(c.file, c.name);
        EXPECT_EQ(model, c.model);
        // Back to the file, the value is divided by the same scale and printed with three
        // decimals, so 2500 becomes "0.500".
        EXPECT_EQ(coefficientToFile(model, c.name), c.fileAgain);
    }
}

TEST(ModelTables, Model856ReplacesTheRegisters)
{
    // Both ids load the same one-row table and rename the file to "Out.dat". The five rows set up
    // first must all be gone, the hidden one included.
    for (std::uint16_t id : {std::uint16_t{8560}, std::uint16_t{8569}}) {
        SCOPED_TRACE(id);
        RegisterMap map;
        MemoryRegisterList list;
        for (int r = 0; r < 5; ++r) {
            map.appendRow(RegisterEntry{"R", "0x0000", "2", "5000", "", r == 4, false});
            list.insertRow(r, "R", false, 0);
        }
        QString fileName = "a.dat";
        ASSERT_TRUE(loadModelTable(id, map, list, fileName));
        EXPECT_EQ(fileName, "Out.dat");
        EXPECT_EQ(map.rows, (QStringList{"Выходной код (Nout)", "0x0000", "2", "5000"}));
        EXPECT_EQ(map.hiddenFlags, QByteArray(1, '\0'));
        ASSERT_EQ(list.count(), 1);
        EXPECT_EQ(list.text(0, RegisterList::Name), "Выходной код (Nout)");
        EXPECT_EQ(list.text(0, RegisterList::Address), "0x0000");
        EXPECT_EQ(list.text(0, RegisterList::Bytes), "2");
        EXPECT_EQ(list.text(0, RegisterList::K1), "5000");
        EXPECT_TRUE(list.isSelected(0));
        EXPECT_EQ(list.param(0), 0);
    }
}

TEST(ModelTables, UnknownModelLeavesAnEmptyMapAndTheFileName)
{
    // A failed load still empties the map and the list, but leaves the file name as it was.
    for (std::uint16_t id : {std::uint16_t{8570}, std::uint16_t{856}, std::uint16_t{0}}) {
        SCOPED_TRACE(id);
        RegisterMap map;
        MemoryRegisterList list;
        map.appendRow(RegisterEntry{"R", "0x0000", "2", "5000", "", false, false});
        list.insertRow(0, "R", true, 0);
        QString fileName = "a.dat";
        EXPECT_FALSE(loadModelTable(id, map, list, fileName));
        EXPECT_EQ(fileName, "a.dat");
        EXPECT_TRUE(map.rows.isEmpty());
        EXPECT_TRUE(map.hiddenFlags.isEmpty());
        EXPECT_EQ(list.count(), 0);
    }
}

TEST(ModelTables, SavingModel856WritesTheNominalCoefficient)
{
    MemoryMainForm form;
    form.settings().shortLayout = 1;
    QString fileName;
    ASSERT_TRUE(loadModelTable(8561, form.registers(), form.registerList(), fileName));
    // The loaded row carries "5000" in the model, yet the stored record holds "1.000" and is not
    // hidden.
    const dat::File file = storeConfiguration(form);
    ASSERT_EQ(file.records.size(), 1);
    EXPECT_EQ(file.records[0].name, "Выходной код (Nout)");
    EXPECT_EQ(file.records[0].coefficient, "1.000");
    EXPECT_EQ(file.records[0].hidden, 0u);
}

TEST(Cp1251, ConvertsBothWays)
{
    // Both directions are checked on the same pair, so these characters round-trip.
    const QByteArray bytes("\xC0\xE1\xE2\xB8\xA8 \x88\x96", 8);
    const QString text = QString::fromUtf16(u"АбвёЁ €–");
    EXPECT_EQ(fromCp1251(bytes), text);
    EXPECT_EQ(toCp1251(text), bytes);
    EXPECT_EQ(fromCp1251(QByteArray("a\x98z")), QString::fromUtf16(u"a\uFFFDz")); // 0x98 is undefined
    // A character the code page lacks becomes '?' on the way out.
    EXPECT_EQ(toCp1251(QString::fromUtf16(u"a中z")), QByteArray("a?z"));
}

} // namespace
