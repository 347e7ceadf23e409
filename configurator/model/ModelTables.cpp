#include "model/ModelTables.h"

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
