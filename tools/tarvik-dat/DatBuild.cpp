/*
 * Turns a JSON object shaped like the one jsonReport prints into the bytes of a .dat file, or into
 * a message naming the key it refuses. buildFromJson checks each object's keys against a Keys
 * table and reads the input keys into a dat::File, filling gaps from a default InterfaceSettings.
 * It writes the file with dat::write, reads the bytes back with dat::read and renders them again
 * through jsonReport. compare then walks the given JSON against that rendering, refusing any key
 * whose value the file does not reproduce. Every refusal is thrown as Refuse and caught only in
 * buildFromJson.
 */
#include "DatBuild.h"

#include "DatReport.h"
#include "files/DatFile.h"
#include "model/InterfaceSettings.h"
#include "model/LineMode.h"
#include "model/RegisterText.h"
#include "text/Cp1251.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <map>
#include <optional>

namespace {

// Thrown where the input is refused; the message names the key.
struct Refuse {
    // Already carries the dotted key path, e.g. "registers[3].name: missing; …".
    QString message;
};

// The keys an object may hold: input keys make the file, derived keys are checked against
// the file made (each names the input keys it comes from, for the message).
struct Keys {
    // checkKeys accepts keys of both kinds. Only input keys are read into the file, and derived
    // keys are only checked by compare against the rendering of the file made.
    QStringList input;
    std::map<QString, QString> derived; // key -> the input it follows
};

const Keys& rootKeys()
{
    static const Keys k{{"schemaVersion", "layout", "deviceId", "line", "iec", "iecPartial", "secondLine", "trailingBytes",
                         "registers"},
                        {{"deviceAddress", "line.addressLow and iec.addressHigh"},
                         {"cut", "iecPartial or trailingBytes"}}};
    return k;
}

const Keys& lineKeys()
{
    static const Keys k{{"mode", "addressLow", "cellSize", "wiring"},
                        {{"baud", "line.mode"}, {"parity", "line.mode"}, {"stopBits", "line.mode"}, {"rtu", "line.mode"}}};
    return k;
}

const Keys& iecKeys()
{
    static const Keys k{{"protocol", "asduAddressSize", "ioaSize", "asduType", "cotSize", "addressHigh", "e5Options",
                         "returnAsduByte"},
                        {{"complete", "iecPartial"}, {"protocolName", "iec.protocol"}, {"returnAsdu", "iec.returnAsduByte"}}};
    return k;
}

const Keys& secondLineKeys()
{
    static const Keys k{{"mode", "reserved", "address", "protocol", "transformerRatios"},
                        {{"baud", "secondLine.mode"},
                         {"parity", "secondLine.mode"},
                         {"stopBits", "secondLine.mode"},
                         {"rtu", "secondLine.mode"},
                         {"protocolName", "secondLine.protocol"},
                         {"voltageRatios", "secondLine.transformerRatios"},
                         {"currentRatios", "secondLine.transformerRatios"}}};
    return k;
}

const Keys& registerKeys()
{
    static const Keys k{{"name", "address", "size", "hidden", "coefficient", "group", "descriptor", "limits"},
                        {{"shownName", "name"},
                         {"k1", "coefficient (and name)"},
                         {"listed", "hidden"},
                         {"unit", "descriptor"},
                         {"descriptorCoefficient", "descriptor"},
                         {"reverse", "descriptor"},
                         {"formatCode", "descriptor"},
                         {"stringForms", "the source file's string forms"}}};
    return k;
}

const Keys& cutKeys()
{
    // cut has no input keys: its whole content is checked after the build. "note" has an empty
    // source because compare skips it before looking up the source.
    static const Keys k{{}, {{"block", "iecPartial or trailingBytes"}, {"held", "iecPartial or trailingBytes"},
                             {"size", "iecPartial or trailingBytes"}, {"note", ""}}};
    return k;
}

// An empty path marks the top level, so "deviceId" stays bare while ("registers[3]", "name") gives
// "registers[3].name".
QString join(const QString& path, const QString& key)
{
    return path.isEmpty() ? key : path + u'.' + key;
}

// Renders a JSON value for messages. Doubles get 17 significant digits, so two values that differ
// never print alike.
QString shown(const QJsonValue& v)
{
    if (v.isString())
        return u'"' + v.toString() + u'"';
    if (v.isNull() || v.isUndefined())
        return QStringLiteral("null");
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    // Anything left here is an array or an object, printed as compact JSON.
    const QJsonDocument d = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(d.toJson(QJsonDocument::Compact));
}

// Throws on the first key found in neither list, and names every allowed key. The list shows input
// keys first, then derived keys in the map's sorted order. An empty object always passes.
void checkKeys(const QJsonObject& object, const QString& path, const Keys& keys)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (keys.input.contains(it.key()) || keys.derived.count(it.key()))
            continue;
        QStringList all = keys.input;
        for (const auto& [key, from] : keys.derived)
            all << key;
        throw Refuse{QStringLiteral("%1: unknown key; %2 holds %3")
                         .arg(join(path, it.key()), path.isEmpty() ? QStringLiteral("the top level") : path,
                              all.join(QStringLiteral(", ")))};
    }
}

// Refuses a missing value too: shown prints it as null.
QJsonObject objectAt(const QJsonValue& v, const QString& path)
{
    if (!v.isObject())
        throw Refuse{QStringLiteral("%1: an object is needed, not %2").arg(path, shown(v))};
    return v.toObject();
}

// An integer in [low, high]; `fallback` when the key is missing (nullopt: required).
std::uint64_t integer(const QJsonObject& o, const QString& path, const char* key, std::uint64_t low, std::uint64_t high,
                      std::optional<std::uint64_t> fallback)
{
    const QString where = join(path, QLatin1String(key));
    const QJsonValue v = o.value(QLatin1String(key));
    // Only an absent key takes the fallback. An explicit null is not a double and is refused as
    // out of range.
    if (v.isUndefined()) {
        if (!fallback)
            throw Refuse{QStringLiteral("%1: missing; it is required (an integer %2..%3)").arg(where).arg(low).arg(high)};
        return *fallback;
    }
    // Integral doubles pass, so 3.0 is taken as 3 while 2.5 is refused. The bounds are compared as
    // doubles; 0xFFFFFFFF is exactly representable, so 32-bit keys reach their full range.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != std::floor(d) || d < double(low) || d > double(high))
        throw Refuse{QStringLiteral("%1: %2 is out of range; it takes an integer %3..%4").arg(where, shown(v)).arg(low).arg(high)};
    // The checks above keep d integral and within [low, high], so the cast cannot truncate.
    return static_cast<std::uint64_t>(d);
}

// Every byte key has a fallback, so every key read through byteAt is optional.
std::uint8_t byteAt(const QJsonObject& o, const QString& path, const char* key, std::uint8_t fallback)
{
    return static_cast<std::uint8_t>(integer(o, path, key, 0, 255, fallback));
}

// A text of a register record: any text Windows-1251 can hold.
QString text(const QJsonObject& o, const QString& path, const char* key, std::optional<QString> fallback)
{
    const QString where = join(path, QLatin1String(key));
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) {
        if (!fallback)
            throw Refuse{QStringLiteral("%1: missing; it is required (a text)").arg(where)};
        return *fallback;
    }
    if (!v.isString())
        throw Refuse{QStringLiteral("%1: %2 is not a text; it takes a text in Windows-1251's characters").arg(where, shown(v))};
    const QString s = v.toString();
    // Round-trips the text through Windows-1251. Any character the encoding lacks comes back
    // changed, and the mismatch refuses it.
    if (fromCp1251(toCp1251(s)) != s)
        throw Refuse{QStringLiteral("%1: %2 holds a character Windows-1251 has not; it takes a text in Windows-1251's "
                                    "characters (Cyrillic, Latin, digits, punctuation)")
                         .arg(where, shown(v))};
    return s;
}

// Hex digits (two per byte), as jsonReport prints raw bytes; `bytes` fixes their number.
QByteArray hexBytes(const QJsonValue& v, const QString& where, std::optional<int> bytes)
{
    const QString s = v.toString();
    // A non-string gives an empty s but fails on isString. With no fixed count, an empty string
    // passes and yields no bytes. With bytes = 4, exactly 8 digits are needed.
    bool ok = v.isString() && s.size() % 2 == 0 && (!bytes || s.size() == 2 * *bytes);
    for (QChar c : s)
        ok = ok && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
    if (!ok)
        throw Refuse{QStringLiteral("%1: %2 is not %3 hex digits").arg(where, shown(v),
                                                                          bytes ? QString::number(2 * *bytes)
                                                                                : QStringLiteral("an even number of"))};
    return QByteArray::fromHex(s.toLatin1());
}

// Without a layout key the layout is inferred: secondLine gives Extended; otherwise iec without
// iecPartial gives Standard; otherwise Short. For example, iec together with iecPartial gives
// Short.
dat::Layout layoutOf(const QJsonObject& root)
{
    const QJsonValue v = root.value(QLatin1String("layout"));
    if (v.isUndefined())
        return root.contains(QLatin1String("secondLine")) ? dat::Layout::Extended
            : root.contains(QLatin1String("iec")) && !root.contains(QLatin1String("iecPartial"))
            ? dat::Layout::Standard
            : dat::Layout::Short;
    // Compared as whole JSON values, so a non-string layout never matches and falls through to the
    // refusal.
    if (v == QJsonValue(QStringLiteral("short")))
        return dat::Layout::Short;
    if (v == QJsonValue(QStringLiteral("standard")))
        return dat::Layout::Standard;
    if (v == QJsonValue(QStringLiteral("extended")))
        return dat::Layout::Extended;
    throw Refuse{QStringLiteral("layout: %1 is not a layout; it takes \"short\", \"standard\" or \"extended\"").arg(shown(v))};
}

// The records and, on the side, the group bytes and second-line rows the registers carry.
struct RegisterInput {
    // One record per register object, hidden or listed, in input order.
    QList<dat::Record> records;
    QByteArray groupBytes;                            // one per listed register
    QByteArray descriptors;                           // 4 per descriptor row
    QList<dat::SecondLineBlock::Limits> limits;       // 1 per descriptor row
    QStringList notes;
};

// Reads every register into a record. Each listed register also gets one group byte. In the
// extended layout, a listed register whose name dat::takesDescriptor accepts also gets one
// descriptor row (4 bytes) and one limits pair, so the two row lists stay aligned. With
// groupsFromPartial set, group values are never read and every listed register gets the byte for
// none.
RegisterInput readRegisters(const QJsonObject& root, dat::Layout layout, bool groupsFromPartial)
{
    const QJsonValue value = root.value(QLatin1String("registers"));
    if (value.isUndefined())
        throw Refuse{QStringLiteral("registers: missing; it is required (an array of 0..255 register objects)")};
    // More than 255 registers is refused, as is a non-array.
    if (!value.isArray() || value.toArray().size() > 255)
        throw Refuse{QStringLiteral("registers: it takes an array of 0..255 register objects")};
    RegisterInput in;
    const QJsonArray regs = value.toArray();
    for (qsizetype i = 0; i < regs.size(); ++i) {
        const QString path = QStringLiteral("registers[%1]").arg(i);
        const QJsonObject o = objectAt(regs[i], path);
        checkKeys(o, path, registerKeys());
        dat::Record r;
        r.name = text(o, path, "name", std::nullopt);
        r.address = text(o, path, "address", std::nullopt);
        r.size = text(o, path, "size", std::nullopt);
        // A missing hidden is 0, so the register is listed.
        r.hidden = static_cast<std::uint32_t>(integer(o, path, "hidden", 0, 0xFFFFFFFFu, 0));
        r.coefficient = text(o, path, "coefficient", QStringLiteral("1.000"));
        // Appended before the listed checks, so a hidden register still becomes a record; it only
        // lacks the side data below.
        in.records.append(r);
        const bool listed = r.hidden == 0;
        // Throws only when the key is present. Leaving the key out, or any value it holds, passes
        // for a hidden register.
        auto refuseHere = [&](const char* key, const QString& why) {
            if (o.contains(QLatin1String(key)))
                throw Refuse{QStringLiteral("%1: %2").arg(join(path, QLatin1String(key)), why)};
        };
        if (!listed) {
            refuseHere("group", QStringLiteral("a hidden register (hidden is not 0) has no group byte; drop the key"));
            refuseHere("descriptor", QStringLiteral("a hidden register (hidden is not 0) has no descriptor; drop the key"));
            refuseHere("limits", QStringLiteral("a hidden register (hidden is not 0) has no limits; drop the key"));
            continue;
        }
        // (group id + 20) mod 256 in the IEC block; null or missing for none.
        const QJsonValue g = o.value(QLatin1String("group"));
        // A group is refused only when it is non-null in a short file without iecPartial. When the
        // file is partial, the group is not read here; compare later checks it against the
        // rendering of the file made.
        if (layout == dat::Layout::Short && !groupsFromPartial && !g.isUndefined() && !g.isNull())
            refuseHere("group", QStringLiteral("a short-layout file has no IEC block to hold a group; make it null or "
                                               "set layout to \"standard\""));
        int group = 0;
        // Only a present, non-null group is read, and then only in 1..255. Group 0 here stands for
        // no group.
        if (!g.isUndefined() && !g.isNull() && !groupsFromPartial)
            group = static_cast<int>(integer(o, path, "group", 1, 255, 0));
        // The uint8_t cast performs the mod 256. Group 5 gives 25, no group gives 20, and group
        // 250 gives 270 − 256 = 14.
        in.groupBytes.append(static_cast<char>(static_cast<std::uint8_t>(group + 20)));
        const bool descriptorRow = dat::takesDescriptor(r.name);
        // Outside the extended layout, or for a row dat::takesDescriptor rejects, a descriptor or
        // limits key is refused and no row is added.
        if (layout != dat::Layout::Extended || !descriptorRow) {
            const QString why = layout != dat::Layout::Extended
                ? QStringLiteral("only a file of the extended layout (with a second-line block) holds it; drop the key "
                                 "or add secondLine")
                : QStringLiteral("a time row takes no descriptor or limits; drop the key");
            refuseHere("descriptor", why);
            refuseHere("limits", why);
            continue;
        }
        const QJsonValue d = o.value(QLatin1String("descriptor"));
        // A missing descriptor becomes four zero bytes. A present one must be exactly 8 hex
        // digits.
        in.descriptors.append(d.isUndefined() ? QByteArray(4, '\0') : hexBytes(d, join(path, QStringLiteral("descriptor")), 4));
        // The defaults of a file without a second-line block: 500..5500, 49500..50500 for frequency.
        const bool frequency = normaliseRegisterName(r.name).contains(QStringLiteral("Частота"));
        dat::SecondLineBlock::Limits pair{static_cast<std::uint16_t>(frequency ? 49500 : 500),
                                          static_cast<std::uint16_t>(frequency ? 50500 : 5500)};
        const QJsonValue l = o.value(QLatin1String("limits"));
        if (!l.isUndefined()) {
            // toArray of a non-array is empty, but the isArray test still refuses it with its own
            // value shown.
            const QJsonArray a = l.toArray();
            if (!l.isArray() || a.size() != 2)
                throw Refuse{QStringLiteral("%1.limits: %2 is not a pair; it takes [lower, upper], each 0..65535").arg(path, shown(l))};
            // Wraps the two elements in an object so integer can range-check each one, with
            // messages at "registers[i].limits.lower" and ".upper". Both elements exist, so the
            // fallback 0 is never used.
            const QJsonObject both{{"lower", a[0]}, {"upper", a[1]}};
            pair.lower = static_cast<std::uint16_t>(integer(both, path + QStringLiteral(".limits"), "lower", 0, 65535, 0));
            pair.upper = static_cast<std::uint16_t>(integer(both, path + QStringLiteral(".limits"), "upper", 0, 65535, 0));
        }
        in.limits.append(pair);
    }
    return in;
}

// A missing iec object yields all defaults from a new InterfaceSettings. Keys are not checked
// here; buildFromJson has already checked them.
dat::IecBlock readIec(const QJsonObject& root)
{
    // The values of a new configuration where the object leaves a field out.
    const InterfaceSettings start;
    const QJsonObject o = root.contains(QLatin1String("iec")) ? objectAt(root[QLatin1String("iec")], QStringLiteral("iec"))
                                                             : QJsonObject();
    const QString path = QStringLiteral("iec");
    dat::IecBlock iec;
    iec.protocol = byteAt(o, path, "protocol", start.protocol);
    iec.asduAddressSize = byteAt(o, path, "asduAddressSize", start.asduAddressSize);
    iec.ioaSize = byteAt(o, path, "ioaSize", start.ioaSize);
    iec.asduType = byteAt(o, path, "asduType", start.asduType);
    iec.cotSize = byteAt(o, path, "cotSize", start.cotSize);
    iec.addressHigh = byteAt(o, path, "addressHigh", start.addressHigh);
    iec.e5Options = byteAt(o, path, "e5Options", start.e5Options);
    // The input key is returnAsduByte. The derived returnAsdu is only compared later against what
    // the file reads back as.
    iec.returnAsdu = byteAt(o, path, "returnAsduByte", static_cast<std::uint8_t>(start.returnAsdu));
    return iec;
}

// Reached only for the extended layout. secondLine is required then: an absent object is refused
// by objectAt as "an object is needed, not null".
dat::SecondLineBlock readSecondLine(const QJsonObject& root, RegisterInput& regs)
{
    const QJsonObject o = objectAt(root[QLatin1String("secondLine")], QStringLiteral("secondLine"));
    const QString path = QStringLiteral("secondLine");
    checkKeys(o, path, secondLineKeys());
    dat::SecondLineBlock l2;
    l2.reserved = byteAt(o, path, "reserved", 0);
    // The address defaults to 2 and takes 16 bits. mode and protocol default to the line_mode and
    // protocol_code constants.
    l2.line2Address = static_cast<std::uint16_t>(integer(o, path, "address", 0, 65535, 2));
    l2.line2Mode = byteAt(o, path, "mode", line_mode::line2Default);
    l2.line2Protocol = byteAt(o, path, "protocol", protocol_code::zezOdu);
    // Each ratio defaults to 1. Given ratios must be exactly six, each fitting 24 bits
    // (0..0xFFFFFF), before packTransformerRatios packs them.
    std::uint32_t ratios[6] = {1, 1, 1, 1, 1, 1};
    const QJsonValue r = o.value(QLatin1String("transformerRatios"));
    if (!r.isUndefined()) {
        const QJsonArray a = r.toArray();
        if (!r.isArray() || a.size() != 6)
            throw Refuse{QStringLiteral("secondLine.transformerRatios: %1 is not six ratios; it takes [voltage A, B, C, "
                                        "current A, B, C], each 0..16777215")
                             .arg(shown(r))};
        for (int i = 0; i < 6; ++i) {
            // Wrapped as the key "v" so integer can check it; a refusal names
            // "secondLine.transformerRatios[2].v" for the third ratio.
            const QJsonObject one{{"v", a[i]}};
            ratios[i] = static_cast<std::uint32_t>(
                integer(one, QStringLiteral("secondLine.transformerRatios[%1]").arg(i), "v", 0, 0xFFFFFF, 0));
        }
    }
    l2.transformerRatios = packTransformerRatios(ratios);
    // The rows gathered by readRegisters fill the block: four descriptor bytes and one limits pair
    // for each descriptor row.
    l2.descriptors = regs.descriptors;
    l2.limits = regs.limits;
    return l2;
}

// Doubles match when equal or within 1e-12 relative, measured on a's magnitude and never less than
// absolute 1e-12. For example, 1e6 and 1e6 + 1e-7 differ by 1e-7 ≤ 1e-6, so they match. Arrays
// match element by element; other values must be equal.
bool sameValue(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble()
            || std::fabs(a.toDouble() - b.toDouble()) <= 1e-12 * std::max(std::fabs(a.toDouble()), 1.0);
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameValue(x[i], y[i]))
                return false;
        return true;
    }
    return a == b;
}

// Every key the input gives must say what the file made from it says: a derived key that
// does not is refused naming its input; an input key that reads back otherwise (bytes that
// a reader takes for another block) is refused as well.
void compare(const QJsonObject& given, const QJsonObject& made, const QString& path, const Keys& keys)
{
    // Walks only the keys the input gives, so keys that appear only in the rendering are never
    // checked.
    for (auto it = given.begin(); it != given.end(); ++it) {
        const QString key = it.key();
        const QString where = join(path, key);
        // These keys have no counterpart to check against the rendering.
        if (key == QLatin1String("stringForms") || key == QLatin1String("note") || key == QLatin1String("schemaVersion"))
            continue;
        const QJsonValue want = it.value();
        const QJsonValue have = made.value(key);
        if (key == QLatin1String("line") || key == QLatin1String("iec") || key == QLatin1String("secondLine")
            || key == QLatin1String("cut")) {
            // A block given in the input but absent from the rendering is refused. A cut block is
            // absent when the file read back whole.
            if (!have.isObject())
                throw Refuse{QStringLiteral("%1: the file made has no such block (%2)")
                                 .arg(where, key == QLatin1String("cut") ? QStringLiteral("it is whole")
                                                                         : QStringLiteral("check layout"))};
            const Keys& sub = key == QLatin1String("line") ? lineKeys()
                : key == QLatin1String("iec")              ? iecKeys()
                : key == QLatin1String("secondLine")       ? secondLineKeys()
                                                           : cutKeys();
            compare(want.toObject(), have.toObject(), where, sub);
            continue;
        }
        if (key == QLatin1String("registers")) {
            const QJsonArray w = want.toArray(), h = have.toArray();
            // Registers are compared pairwise over the indices both arrays have. Each pair uses
            // the register key table, so the table for derived keys fits.
            for (qsizetype i = 0; i < w.size() && i < h.size(); ++i)
                compare(w[i].toObject(), h[i].toObject(), QStringLiteral("registers[%1]").arg(i), registerKeys());
            continue;
        }
        // A group of null and a missing group say the same.
        if (key == QLatin1String("group") && want.isNull() && have.isUndefined())
            continue;
        if (sameValue(want, have))
            continue;
        // Hex bytes in either case say the same bytes.
        if ((key == QLatin1String("descriptor") || key == QLatin1String("iecPartial") || key == QLatin1String("trailingBytes"))
            && want.isString() && have.isString() && want.toString().toLower() == have.toString())
            continue;
        const auto derived = keys.derived.find(key);
        if (derived != keys.derived.end()) {
            // Inside a register, the source key is joined to the register's path, e.g.
            // "registers[2].name" for shownName.
            const QString from = path.startsWith(QLatin1String("registers[")) ? join(path, derived->second) : derived->second;
            throw Refuse{QStringLiteral("%1: %2 contradicts %3, from which it follows (%4 there); it is output only: "
                                        "change %3 or drop %1")
                             .arg(where, shown(want), from, shown(have))};
        }
        // An input key that reads back differently means the bytes do not carry the value as
        // given.
        throw Refuse{QStringLiteral("%1: %2 would read back from the file as %3; the file cannot hold it so")
                         .arg(where, shown(want), shown(have))};
    }
}

} // namespace

// Fills either bytes (with any notes) or error, never both. The rest of this file runs inside the
// try, so a refusal always ends here.
BuildResult buildFromJson(const QByteArray& json)
{
    BuildResult result;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // offset is the byte position in the input where the parser stopped.
        result.error = QStringLiteral("not JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
        return result;
    }
    if (!doc.isObject()) {
        result.error = QStringLiteral("the JSON is not an object; it takes the object tarvik-dat show --json prints");
        return result;
    }
    try {
        const QJsonObject root = doc.object();
        checkKeys(root, QString(), rootKeys());
        // Low, high and fallback are all datJsonSchemaVersion, so the key may be left out, but if
        // present it must equal that version.
        integer(root, QString(), "schemaVersion", datJsonSchemaVersion, datJsonSchemaVersion, datJsonSchemaVersion);
        const dat::Layout layout = layoutOf(root);

        dat::File file;
        // deviceId is the only top-level key that is required besides registers.
        file.deviceId = static_cast<std::uint32_t>(integer(root, QString(), "deviceId", 0, 0xFFFFFFFFu, std::nullopt));
        // The line block: the values of a new configuration where a key is missing.
        const InterfaceSettings start;
        // A missing line object takes the defaults of a new configuration for each field.
        const QJsonObject line = root.contains(QLatin1String("line"))
            ? objectAt(root[QLatin1String("line")], QStringLiteral("line"))
            : QJsonObject();
        checkKeys(line, QStringLiteral("line"), lineKeys());
        file.line.lineMode = byteAt(line, QStringLiteral("line"), "mode", line_mode::line1Default);
        // The default address is narrowed to a byte; addressHigh in the IEC block holds the rest.
        file.line.addressLow = byteAt(line, QStringLiteral("line"), "addressLow", static_cast<std::uint8_t>(start.deviceAddress));
        file.line.cellSize = byteAt(line, QStringLiteral("line"), "cellSize", start.cellSize);
        file.line.wiring = byteAt(line, QStringLiteral("line"), "wiring", start.wiring);

        // A partial IEC block is allowed only in the short layout. That layout's file ends with
        // its line block, so the cut bytes follow it.
        const bool partial = root.contains(QLatin1String("iecPartial"));
        if (partial && layout != dat::Layout::Short)
            throw Refuse{QStringLiteral("iecPartial: a file cut inside its IEC block reads as the short layout; set layout "
                                        "to \"short\" or drop iecPartial")};
        // iec may stand beside iecPartial. Its keys are checked here, but readIec is not called;
        // compare later checks its values against the cut block as read back.
        if (root.contains(QLatin1String("iec"))) {
            if (layout == dat::Layout::Short && !partial)
                throw Refuse{QStringLiteral("iec: a short-layout file has no IEC block; drop iec or set layout to \"standard\"")};
            checkKeys(objectAt(root[QLatin1String("iec")], QStringLiteral("iec")), QStringLiteral("iec"), iecKeys());
        }
        if (root.contains(QLatin1String("secondLine")) && layout != dat::Layout::Extended)
            throw Refuse{QStringLiteral("secondLine: only the extended layout has a second-line block; drop secondLine or "
                                        "set layout to \"extended\"")};

        // Registers are read after the layout checks, because their group and descriptor rules
        // depend on the layout.
        RegisterInput regs = readRegisters(root, layout, partial);
        file.records = regs.records;
        // Partial: the raw bytes are kept as given. Standard or extended: a full IEC block is
        // built. Short without a partial block: no IEC block.
        if (partial) {
            file.iecPartial = hexBytes(root[QLatin1String("iecPartial")], QStringLiteral("iecPartial"), std::nullopt);
        } else if (layout != dat::Layout::Short) {
            dat::IecBlock iec = readIec(root);
            // The group bytes, one per listed register, go with the IEC block.
            iec.groupBytes = regs.groupBytes;
            file.iec = iec;
        }
        if (layout == dat::Layout::Extended)
            file.line2 = readSecondLine(root, regs);
        if (root.contains(QLatin1String("trailingBytes"))) {
            if (layout == dat::Layout::Short)
                throw Refuse{QStringLiteral("trailingBytes: a short-layout file ends with its line block (or iecPartial); "
                                            "drop trailingBytes")};
            file.rest = hexBytes(root[QLatin1String("trailingBytes")], QStringLiteral("trailingBytes"), std::nullopt);
        }
        // cut is only key-checked here. Its block, held and size values are then compared with
        // what dat::read reports.
        if (root.contains(QLatin1String("cut")))
            checkKeys(objectAt(root[QLatin1String("cut")], QStringLiteral("cut")), QStringLiteral("cut"), cutKeys());

        // The configurator's writer makes the blocks; the bytes of a cut block follow as they were.
        QByteArray bytes = dat::write(file) + file.iecPartial + file.rest;
        // The read-back decides the result: bytes that dat::read cannot parse are refused with its
        // English description.
        const dat::ReadResult back = dat::read(bytes);
        if (!back.file)
            throw Refuse{QStringLiteral("the file made does not read back: %1").arg(dat::describeEn(back.error))};
        // The rendering has the same shape as the input, so compare can check it key by key.
        const QJsonObject made = QJsonDocument::fromJson(jsonReport(*back.file)).object();
        compare(root, made, QString(), rootKeys());

        // One note per entry of each register's stringForms. Each note says whether the source
        // held UTF-16 and how many prefix bytes it used.
        const QJsonArray given = root[QLatin1String("registers")].toArray();
        for (qsizetype i = 0; i < given.size(); ++i) {
            const QJsonObject forms = given[i][QLatin1String("stringForms")].toObject();
            for (auto it = forms.begin(); it != forms.end(); ++it) {
                const QJsonObject f = it.value().toObject();
                result.notes << QStringLiteral("registers[%1].%2: the source stored it %3behind a %4-byte length prefix; "
                                               "written as Windows-1251 text behind the shortest prefix, as the "
                                               "configurator writes every string")
                                    .arg(i)
                                    .arg(it.key(), f[QLatin1String("utf16")].toBool() ? QStringLiteral("as UTF-16 text ")
                                                                                      : QString())
                                    .arg(f[QLatin1String("prefixBytes")].toInt());
            }
        }
        // Bytes are set only after every check has passed, so a refusal leaves them empty.
        result.bytes = bytes;
    } catch (const Refuse& refuse) {
        result.error = refuse.message;
        // Notes are cleared on any refusal, so an error never comes with notes.
        result.notes.clear();
    }
    return result;
}
