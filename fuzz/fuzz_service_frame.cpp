// Decoding service answers in both forms: reads only the bytes given, and what decodes as Ok
// encodes back to a frame that decodes to the same message.
#include "link/ServiceFrame.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes, so any read past the end is seen by the sanitizer.
    std::vector<std::uint8_t> bytes(data, data + size);
    for (Form form : {Form::Rtu, Form::Ascii}) {
        Decoded d = decode(bytes.data(), bytes.size(), form);
        if (d.status == DecodeStatus::Ok) {
            if (d.frame.data.size() + 2 > size)
                std::abort();
            auto again = decode(encode(d.frame, form), form);
            if (again.status != DecodeStatus::Ok || !(again.frame == d.frame))
                std::abort();
        }
    }
    return 0;
}
