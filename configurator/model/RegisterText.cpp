/*
 * Converts register names and K1 texts between their file form and the model form. Names are
 * shortened for display. K1 values are read with leadingDecimal and rescaled by 5000, and by a
 * further 10 for frequency rows, depending on how the name is classified.
 */
#include "model/RegisterText.h"

#include "model/RowClassification.h"

#include <QByteArray>
#include <charconv>
#include <cmath>

namespace {

const QString frequencyMarker = QStringLiteral("Частота");

struct Phrase {
    QString phrase;
    QString replacement;
    int dropped; // characters dropped from the start of the name: the phrase and one separator
};

QString fixed(double v, int decimals)
{
    return QString::asprintf("%.*f", decimals, v);
}

} // namespace

QString normaliseRegisterName(const QString& name)
{
    static const Phrase phrases[] = {
        {QStringLiteral("Действующее значение напряжения"), QStringLiteral("Напряжение "), 32},
        {QStringLiteral("Действующее значение силы тока"), QStringLiteral("Ток "), 31},
        {QStringLiteral("Действующее значение междуфазного напряжения"), QStringLiteral("Междуфазное напряжение "), 45},
    };
    QString result = name;
    const qsizetype q = result.indexOf(QStringLiteral("Q'"));
    if (q >= 0)
        result[q + 1] = u'f';
    for (const Phrase& p : phrases)
        if (result.contains(p.phrase))
            result = p.replacement + result.mid(p.dropped);
    return result;
}

double leadingDecimal(const QString& text)
{
    // Only the characters of a decimal number are converted, so neither hexadecimal nor
    // "inf"/"nan" are read, and the conversion does not depend on the C locale.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    const qsizetype start = i;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - from;
    };
    // Sign, integer digits and fraction digits are scanned in turn; a text with no digit in either
    // part, such as "." or "-e5", reads as 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < text.size() && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0.0;
    qsizetype end = i;
    // The exponent is taken only when digits follow it, so "1.5e" reads as 1.5.
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() > 0)
            end = i;
    }
    QByteArray number = text.mid(start, end - start).toLatin1();
    // from_chars accepts a leading '-' but not '+', so the '+' is stripped.
    if (number.startsWith('+'))
        number.remove(0, 1);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(number.constData(), number.constData() + number.size(), value);
    // Out of range: an underflow with a negative exponent, such as "1e-400", gives 0; an overflow
    // gives infinity with the number's sign.
    if (ec == std::errc::result_out_of_range) {
        if (number.contains("e-") || number.contains("E-"))
            return 0.0;
        return number.startsWith('-') ? -HUGE_VAL : HUGE_VAL;
    }
    return ptr == number.constData() ? 0.0 : value;
}

QString coefficientFromFile(const QString& text, const QString& name)
{
    // Example: "1.000" gives "5000" for a nominal-scaled row and "50000" for a frequency row; a
    // row that is not nominal-scaled divides the product back and keeps three decimals.
    double v = leadingDecimal(text) * 5000.0;
    if (name.contains(frequencyMarker))
        v *= 10.0;
    QString result = fixed(v, 0);
    if (!isNominalScaled(name))
        result = fixed(v / 5000.0, 3);
    if (isTimeRow(name))
        result.clear();
    return result;
}

QString coefficientToFile(const QString& text, const QString& name)
{
    // The inverse of coefficientFromFile: "5000" gives "1.000", and so does "50000" on a frequency
    // row.
    double v = leadingDecimal(text) / 5000.0;
    if (name.contains(frequencyMarker))
        v /= 10.0;
    QString result = fixed(v, 3);
    if (!isNominalScaled(name))
        result = fixed(v * 5000.0, 3);
    if (isTimeRow(name))
        result = QStringLiteral("1.000");
    return result;
}
