/*
 * Holds the fixed register tables of known module types and fills a RegisterMap and a RegisterList
 * either from such a table or from the module's fixed order of served quantities. Both loaders
 * append each row to the map with appendRow and then insert it into the list at the same index, so
 * map row k and list row k describe the same register. loadServedRows also builds one four-byte
 * descriptor, one reverse flag and a pair of limits per row, while loadModelTable leaves those
 * untouched.
 */
#include "model/ModelTables.h"

#include "model/DefaultDescriptors.h"

#include "model/RegisterRules.h"
#include "model/RegisterText.h"
#include "model/RowClassification.h"

namespace {

// A register record as a configuration file stores it (no hidden value: all are listed).
struct TableRecord {
    const char* name;
    const char* address;
    const char* size;
    const char* coefficient; // file form
};

struct ModelTable {
    // Matched against reportedId / 10, so IDs 8560..8569 all select model 856.
    int model; // device ID / 10
    const TableRecord* records;
    int count;
};

constexpr TableRecord model856[] = {
    {"Выходной код (Nout)", "0x0000", "2", "1.0000"},
};

constexpr ModelTable tables[] = {
    {856, model856, static_cast<int>(std::size(model856))},
};

// Model form of a table coefficient. Unlike a file record, the scaling does not depend on
// isNominalScaled: every register of a table is a nominal-scaled output.
QString tableK1(const char* coefficient, const QString& name)
{
    // For model 856's "1.0000" this gives K1 "5000". Rows whose name contains "Частота" get ten
    // times the value, and rows that isTimeRow accepts get an empty K1.
    double v = leadingDecimal(QString::fromUtf8(coefficient)) * 5000.0;
    if (name.contains(QStringLiteral("Частота")))
        v *= 10.0;
    return isTimeRow(name) ? QString() : QString::asprintf("%.0f", v);
}

} // namespace

bool loadModelTable(std::uint16_t reportedId, RegisterMap& map, RegisterList& list, QString& configFileName)
{
    list.clear();
    map.rows.clear();
    // Descriptors, limits and reverse flags survive here, unlike in loadServedRows, which calls
    // map.clear().
    map.hiddenFlags.clear();

    const ModelTable* table = nullptr;
    for (const ModelTable& t : tables)
        if (t.model == reportedId / 10)
            table = &t;
    if (!table)
        return false;

    configFileName = QStringLiteral("Out.dat");
    for (int k = 0; k < table->count; ++k) {
        const TableRecord& record = table->records[k];
        RegisterEntry entry;
        entry.name = normaliseRegisterName(QString::fromUtf8(record.name));
        entry.address = QString::fromUtf8(record.address);
        entry.byteCount = QString::fromUtf8(record.size);
        entry.k1 = tableK1(record.coefficient, entry.name);
        map.appendRow(entry);
        insertListRow(list, k, entry);
    }
    return true;
}

QString servedRowName(int row)
{
    static const char* const kNames[] = {
        "Напряжение фазы A (Ua)", "Напряжение фазы B (Ub)", "Напряжение фазы C (Uc)", "Напряжение нулевой посл. (Uo)",
        "Ток фазы A (Ia)", "Ток фазы B (Ib)", "Ток фазы C (Ic)", "Ток нейтрали (Io)",
        "Напряжение AB (Uab)", "Напряжение BC (Ubc)", "Напряжение CA (Uca)",
        "Активная мощность A (Pa)", "Активная мощность B (Pb)", "Активная мощность C (Pc)", "Активная мощность (P)",
        "Реактивная мощность A (Qa)", "Реактивная мощность B (Qb)", "Реактивная мощность C (Qc)", "Реактивная мощность (Q)",
        "Полная мощность A (Sa)", "Полная мощность B (Sb)", "Полная мощность C (Sc)", "Полная мощность (S)",
        "Реактивная мощность A (Q'a)", "Реактивная мощность B (Q'b)", "Реактивная мощность C (Q'c)", "Частота (f)",
    };
    static_assert(std::size(kNames) == quantitiesPerBlock);
    // The static_assert ties the table to quantitiesPerBlock (27 names); row 27 gives "Регистр
    // 28".
    if (row >= 0 && row < quantitiesPerBlock)
        return QString::fromUtf8(kNames[row]);
    return QStringLiteral("Регистр %1").arg(row + 1);
}

void loadServedRows(int count, RegisterMap& map, RegisterList& list)
{
    list.clear();
    map.clear();
    const auto& table = defaultDescriptorTable();
    for (int r = 0; r < count; ++r) {
        RegisterEntry entry;
        entry.name = servedRowName(r);
        map.appendRow(entry);
        insertListRow(list, r, entry);
        // No served name is a time row: every row takes a descriptor and a pair of limits.
        const DescriptorPair pair = r < defaultDescriptorCount ? table[static_cast<std::size_t>(r)] : DescriptorPair{0, 0x08};
        // Each descriptor is the coefficient's low 24 bits, most significant byte first, then the
        // format byte; RegisterMap::formatByte reads that fourth byte back.
        const auto d = static_cast<std::uint32_t>(pair.coefficient);
        map.descriptors.append(static_cast<char>((d >> 16) & 0xFF));
        map.descriptors.append(static_cast<char>((d >> 8) & 0xFF));
        map.descriptors.append(static_cast<char>(d & 0xFF));
        map.descriptors.append(static_cast<char>(pair.format));
        // The reverse flag mirrors bit 0x40 of the format byte.
        map.reverseFlags.append((pair.format & 0x40) ? char(1) : char(0));
        // Rows whose name contains "Частота" get the limits 49500..50500; all other rows get
        // 500..5500.
        if (entry.name.contains(QStringLiteral("Частота")))
            map.limits << 49500 << 50500;
        else
            map.limits << 500 << 5500;
    }
}
