// A configuration with 255 registers (the most a file can count): every register listed,
// a group id each, names that normalise, the standard layout.
#include "files/ConfigurationFile.h"
#include "files/DatFile.h"
#include "model/MemoryMainForm.h"
#include "model/RegisterRules.h"
#include "ui/FileCommands.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <deque>

namespace {

constexpr int kRegisters = 255;

void fill(MemoryMainForm& form)
{
    form.settings().deviceId = 8561;
    form.selector(ctl::asduType).selectByText("10");
    form.selector(ctl::speed).selectByText("19200");
    form.selector(ctl::parity).selectByText("ЧЕТ");
    form.selector(ctl::stop).selectByText("1");
    for (int r = 0; r < kRegisters; ++r) {
        RegisterEntry e{QStringLiteral("Действующее значение напряжения (Ua) %1").arg(r),
                        QStringLiteral("0x%1").arg(2 * r, 6, 16, QChar(u'0')), "2", "5000",
                        QString::number(r % 16 + 1), false, false};
        form.registers().appendRow(e);
        insertListRow(form.registerList(), r, e);
    }
}

QByteArray fileBytes()
{
    MemoryMainForm form;
    fill(form);
    return dat::write(storeConfiguration(form));
}

void BM_ReadFile(benchmark::State& state)
{
    const QByteArray bytes = fileBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(dat::read(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadFile);

void BM_OpenIntoModel(benchmark::State& state)
{
    const QByteArray bytes = fileBytes();
    for (auto _ : state) {
        MemoryMainForm form;
        const dat::ReadResult r = dat::read(bytes);
        loadConfiguration(*r.file, form);
        benchmark::DoNotOptimize(form.registers().rows.size());
    }
}
BENCHMARK(BM_OpenIntoModel);

void BM_BuildFile(benchmark::State& state)
{
    MemoryMainForm form;
    fill(form);
    for (auto _ : state)
        benchmark::DoNotOptimize(dat::write(storeConfiguration(form)));
}
BENCHMARK(BM_BuildFile);

// The whole command on disk: choose, open and read, or build and save through a
// temporary file that is flushed, synced and renamed.
class NoUser : public User {
public:
    QString name;
    void message(const QString&, const QString& text, Icon) override { qFatal("%s", qPrintable(text)); }
    bool askYesNo(const QString&, const QString&) override { return false; }
    std::optional<QString> openFileName(const QString&, const QString&) override { return name; }
    std::optional<QString> saveFileName(const QString&, const QString&) override { return name; }
    void setBusy(bool) override {}
};

void BM_SaveCommand(benchmark::State& state)
{
    QTemporaryDir dir;
    MemoryMainForm form;
    fill(form);
    NoUser user;
    user.name = dir.filePath("bench.dat");
    QString fileName;
    FileCommands commands(form, user, fileName);
    for (auto _ : state) {
        commands.saveConfiguration();
        form.calls.clear();
    }
}
BENCHMARK(BM_SaveCommand)->Unit(benchmark::kMicrosecond);

void BM_OpenCommand(benchmark::State& state)
{
    QTemporaryDir dir;
    MemoryMainForm source;
    fill(source);
    NoUser user;
    user.name = dir.filePath("bench.dat");
    QString fileName;
    FileCommands(source, user, fileName).saveConfiguration();
    MemoryMainForm form;
    FileCommands commands(form, user, fileName);
    for (auto _ : state) {
        commands.openConfiguration();
        form.calls.clear();
    }
}
BENCHMARK(BM_OpenCommand)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
