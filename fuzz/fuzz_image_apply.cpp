// ConfigurationImage::apply and applyRead on a model with rows: the rows (names from the kinds that the
// image treats differently, hidden or listed, with groups) and the image that the module
// answered both come from the input. Afterwards the model must still hold four texts per
// row, and building the next write image from it must work.
#include "FuzzInput.h"
#include "link/ConfigurationImage.h"
#include "model/MemoryMainForm.h"
#include "model/RegisterRules.h"

#include <array>
#include <cstdlib>

namespace {

const std::array<const char*, 8> kNames = {
    "Напряжение (Ua)", "Частота (f)", "Время (tmd)", "Время (tms)",
    "Wp+ (энергия)",   "Ток (Ia)",    "Время (thm)", "Выходной код (Nout)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    MemoryMainForm form;
    form.selector(ctl::speed).selectByText("9600");
    form.selector(ctl::stop).selectByText("2");
    form.selector(ctl::parity).selectByText("НЕТ");
    form.selector(ctl::protocol).selectByText("MODBUS ASCII");
    form.selector(ctl::asduType).selectByText("10");
    form.settings().deviceId = in.word();

    for (int n = in.byte() % 40; n > 0 && !in.empty(); --n) {
        const std::uint8_t kind = in.byte();
        RegisterEntry e{kNames[kind % kNames.size()],
                        QString::asprintf("0x%06X", in.word()),
                        QString::number(in.byte() % 9),
                        "1",
                        QString::number(1 + in.byte() % 16),
                        (kind & 0x80) != 0,
                        false};
        form.registers().appendRow(e);
        if (!e.hidden)
            insertListRow(form.registerList(), form.registerList().count(), e);
    }

    ConfigurationImage image;
    auto rest = in.rest();
    image.image = QByteArray(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
    // An odd device ID reads the image as a module's answer to a read, which takes its own
    // number of rows; an even one as the echo of a write.
    if (form.settings().deviceId & 1) {
        const ConfigurationImage::ReadApplied read = image.applyRead(form);
        if (read.rowsReplaced && (form.registers().rowCount() != read.moduleRows
                                  || form.registerList().count() != read.moduleRows))
            std::abort();
    } else {
        image.apply(form);
    }

    if (form.registers().rows.size() % 4 != 0)
        std::abort();
    QString password = "abc";
    image.build(form, password);
    return 0;
}
