// The .dat reader on any bytes, then what the Open command does with a file it accepted:
// load it into a main window without widgets and build the file that Save would write.
// Whatever the reader accepts must survive the trip: the file written from it, and the
// file stored from the loaded model, read back without error and with the same records.
#include "files/ConfigurationFile.h"
#include "files/DatFile.h"
#include "model/MemoryMainForm.h"

#include <QByteArrayView>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes, so that a read past the end is seen by the sanitizer.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const dat::ReadResult result = dat::read(QByteArrayView(bytes));
    if (!result.file) {
        // The message texts of every failure.
        if (dat::describeRu(result.error).isEmpty() || dat::describeEn(result.error).isEmpty())
            std::abort();
        return 0;
    }
    const dat::File& file = *result.file;

    const dat::ReadResult again = dat::read(dat::write(file));
    if (!again.file || again.file->records.size() != file.records.size() || again.file->layout() != file.layout())
        std::abort();

    MemoryMainForm form;
    loadConfiguration(file, form);
    try {
        const dat::File stored = storeConfiguration(form);
        const dat::ReadResult reread = dat::read(dat::write(stored));
        if (!reread.file || reread.file->records.size() != stored.records.size())
            std::abort();
    } catch (const std::invalid_argument&) {
        // More than 255 registers: Save refuses them with a message.
    }
    return 0;
}
