#include "text/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace {

// One conversion descriptor per direction and thread, opened on first use.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert between Windows-1251 and UTF-8");
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; at an input sequence the target cannot hold, appends `replacement`
    // and skips `skip(in)` bytes of input.
    template <typename Skip>
    QByteArray run(QByteArrayView in, QByteArrayView replacement, Skip skip)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        QByteArray out;
        out.reserve(in.size() * 2 + 4);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = static_cast<size_t>(in.size());
        char buffer[256];
        while (srcLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            const size_t rc = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer, dst - buffer);
            if (rc != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (a truncated sequence at the end of the input).
            out.append(replacement);
            const size_t n = std::min(srcLeft, skip(static_cast<unsigned char>(*src)));
            src += n;
            srcLeft -= n;
        }
        return out;
    }

private:
    iconv_t m_cd;
};

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

QString fromCp1251(QByteArrayView bytes)
{
    thread_local Converter decoder("UTF-8", "WINDOWS-1251");
    return QString::fromUtf8(decoder.run(bytes, "\xEF\xBF\xBD", [](unsigned char) { return size_t{1}; }));
}

QByteArray toCp1251(const QString& text)
{
    thread_local Converter encoder("WINDOWS-1251", "UTF-8");
    return encoder.run(text.toUtf8(), "?", utf8Length);
}
