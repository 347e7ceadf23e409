// The byte layout of configuration files: string forms, layouts, truncations.
#include "DatBytes.h"
#include "files/DatFile.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A file with one record whose name field is `nameField` (prefix and characters).
QByteArray withName(const QByteArray& nameField)
{
    // The name field goes in raw, so each caller brings its own length prefix; every byte after it
    // is fixed, so a name read to its exact length leaves the address behind it reading "0x0000".
    return DatBytes().u32(8561).u8(1).raw(nameField).str("0x0000").str("2").u32(0).str("1.000").line(1, 21, 2, 16);
}

QByteArray repeat(char c, int n) { return QByteArray(n, c); }

// Each character goes out as its 16-bit code unit, low byte first, with no byte-order mark. This
// is the form the reader takes back after the 0xFFFE marker.
QByteArray utf16(const QString& text)
{
    QByteArray b;
    for (QChar c : text) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

TEST(DatStrings, EveryLengthFormReadsItsCharacters)
{
    struct Case {
        const char* what;
        QByteArray field;
        QString expected;
    };
    // The prefix climbs in steps. A first byte below 0xFF is the length. 0xFF brings a u16 length,
    // whose 0xFFFF brings a u32, whose 0xFFFFFFFF brings a u64 written low u32 then high. A u16 of
    // 0xFFFE instead marks UTF-16 text with its own prefix on the same steps, counted in
    // characters, so 3 characters take 6 bytes. The "u16 length of 254" case shows that a longer
    // prefix than needed is still read.
    const Case cases[] = {
        {"empty", DatBytes().u8(0), ""},
        {"one-byte length", DatBytes().u8(3).raw("abc"), "abc"},
        {"Windows-1251 bytes", DatBytes().u8(7).bytes({0xD7, 0xE0, 0xF1, 0xF2, 0xEE, 0xF2, 0xE0}), "Частота"},
        {"u16 length", DatBytes().u8(0xFF).u16(300).raw(repeat('x', 300)), QString(300, u'x')},
        {"u16 length of 254", DatBytes().u8(0xFF).u16(254).raw(repeat('y', 254)), QString(254, u'y')},
        {"u32 length", DatBytes().u8(0xFF).u16(0xFFFF).u32(5).raw("hello"), "hello"},
        {"u64 length", DatBytes().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(2).u32(0).raw("ok"), "ok"},
        {"UTF-16, short length", DatBytes().u8(0xFF).u16(0xFFFE).u8(3).raw(utf16("Ток")), "Ток"},
        {"UTF-16, u16 length",
         DatBytes().u8(0xFF).u16(0xFFFE).u8(0xFF).u16(260).raw(utf16(QString(260, u'Ж'))), QString(260, u'Ж')},
        {"UTF-16, u32 length", DatBytes().u8(0xFF).u16(0xFFFE).u8(0xFF).u16(0xFFFF).u32(1).raw(utf16("Q")), "Q"},
        {"UTF-16 outside the code page", DatBytes().u8(0xFF).u16(0xFFFE).u8(2).raw(utf16(QString::fromUtf16(u"中€"))),
         QString::fromUtf16(u"?€")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dat::ReadResult r = dat::read(withName(c.field));
        // On failure the English description is printed, so a broken case shows where the read
        // stopped.
        ASSERT_TRUE(r.file.has_value()) << dat::describeEn(r.error).toStdString();
        ASSERT_EQ(r.file->records.size(), 1);
        EXPECT_EQ(r.file->records[0].name, c.expected);
        EXPECT_EQ(r.file->records[0].address, "0x0000");
    }
}

TEST(DatStrings, ImpossibleLengthsStopTheReadAtTheName)
{
    struct Case {
        const char* what;
        QByteArray field;
        dat::ReadError::Kind kind;
    };
    // Lengths too large for a signed 32-bit size come out as BadLength rather than Truncated, even
    // though these files are also too short. Lengths that fit but run past the end come out as
    // Truncated: 200 UTF-16 characters need 400 bytes where only 2 remain.
    const Case cases[] = {
        {"u64 length above 2^31-1", DatBytes().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(0x80000000).u32(0),
         dat::ReadError::Kind::BadLength},
        {"u64 length with a high word", DatBytes().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(1).u32(1),
         dat::ReadError::Kind::BadLength},
        {"u32 length longer than the file", DatBytes().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFE).raw("ab"),
         dat::ReadError::Kind::Truncated},
        {"UTF-16 length longer than the file", DatBytes().u8(0xFF).u16(0xFFFE).u8(200).raw("ab"),
         dat::ReadError::Kind::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Device id 1 fills bytes 0..3 and the record count byte 4, so the name field starts at
        // offset 5. The error gives that start, not the byte where the length ran out.
        const dat::ReadResult r = dat::read(DatBytes().u32(1).u8(1).raw(c.field).data());
        ASSERT_FALSE(r.file.has_value());
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.section, dat::ReadError::Section::Record);
        EXPECT_EQ(r.error.field, dat::ReadError::Field::Name);
        EXPECT_EQ(r.error.record, 0);
        EXPECT_EQ(r.error.offset, 5);
    }
}

TEST(DatStrings, WriterUsesTheShortestPrefix)
{
    struct Case {
        int length;
        QByteArray prefix;
    };
    // 0xFF, 0xFFFE and 0xFFFF act as markers, so each short form stops below them. 254 fits one
    // byte, but 255 needs 0xFF plus a u16. 65533 is the largest u16 length; 65534 already moves to
    // the u32 form.
    const Case cases[] = {
        {0, DatBytes().u8(0)},
        {254, DatBytes().u8(254)},
        {255, DatBytes().u8(0xFF).u16(255)},
        {65533, DatBytes().u8(0xFF).u16(65533)},
        {65534, DatBytes().u8(0xFF).u16(0xFFFF).u32(65534)},
        {70000, DatBytes().u8(0xFF).u16(0xFFFF).u32(70000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Each of these characters encodes to one byte, so the body size equals the character
        // count and only the prefix varies.
        const QByteArray encoded = dat::encodeString(QString(c.length, u'ё'));
        EXPECT_EQ(encoded.left(c.prefix.size()), c.prefix);
        EXPECT_EQ(encoded.size(), c.prefix.size() + c.length);
        EXPECT_EQ(encoded.mid(c.prefix.size()), QByteArray(c.length, '\xB8')); // 'ё' in Windows-1251
        // and the reader takes it back
        const dat::ReadResult r = dat::read(withName(encoded));
        ASSERT_TRUE(r.file);
        EXPECT_EQ(r.file->records[0].name.size(), c.length);
    }
}

// Offsets at which each mandatory field starts, recorded while the fixture is built.
struct FieldStart {
    qsizetype offset;
    dat::ReadError::Section section;
    dat::ReadError::Field field;
    // Index of the record the field sits in; mark leaves it -1 for header and line-block fields.
    int record;
};

TEST(DatLayout, EveryCutBeforeTheEndOfTheLineBlockIsAnErrorAtTheFieldItFallsIn)
{
    using S = dat::ReadError::Section;
    using F = dat::ReadError::Field;
    DatBytes b;
    std::vector<FieldStart> starts;
    // b.size() is taken before the field is appended, so each start is the offset of the field's
    // first byte. Starts are pushed in rising order, which the search below relies on.
    auto mark = [&](S s, F f, int rec = -1) { starts.push_back({b.size(), s, f, rec}); };
    mark(S::Header, F::DeviceId);
    b.u32(8561);
    mark(S::Header, F::RecordCount);
    b.u8(2);
    for (int k = 0; k < 2; ++k) {
        mark(S::Record, F::Name, k);
        b.str(k == 0 ? "Частота (f)" : "P");
        mark(S::Record, F::Address, k);
        b.str("0x000010");
        mark(S::Record, F::Size, k);
        b.str("2");
        mark(S::Record, F::Hidden, k);
        b.u32(0);
        mark(S::Record, F::Coefficient, k);
        b.str("1.000");
    }
    // The line block is four single bytes; its end is the shortest length the reader accepts, as
    // the two loops below show.
    const F lineFields[] = {F::AddressLow, F::LineMode, F::CellSize, F::Wiring};
    for (F f : lineFields) {
        mark(S::LineBlock, f);
        b.u8(1);
    }
    const qsizetype lineEnd = b.size();
    // After lineEnd come the IEC block and two group bytes, which a file may lack or hold in part.
    b.iec(1, 1, 2, 10, 1, 0, 0, 1).bytes({21, 22});
    const QByteArray full = b;

    for (qsizetype cut = 0; cut < lineEnd; ++cut) {
        SCOPED_TRACE(cut);
        const dat::ReadResult r = dat::read(full.left(cut));
        ASSERT_FALSE(r.file.has_value());
        // The expected error is the last field whose start is at or before the cut. A cut exactly
        // at a field's start blames that field, with none of it present; cut 0 blames the device
        // id at offset 0.
        auto expected = starts.front();
        for (const FieldStart& s : starts)
            if (s.offset <= cut)
                expected = s;
        EXPECT_EQ(r.error.section, expected.section);
        EXPECT_EQ(r.error.field, expected.field);
        EXPECT_EQ(r.error.record, expected.record);
        EXPECT_EQ(r.error.offset, expected.offset);
        EXPECT_EQ(r.error.kind, dat::ReadError::Kind::Truncated);
    }
    // From lineEnd on, the read succeeds. Only the full length gives the standard layout. Any
    // shorter tail gives the short layout, including the empty one at lineEnd itself, and keeps
    // the held IEC bytes in iecPartial.
    for (qsizetype cut = lineEnd; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const dat::ReadResult r = dat::read(full.left(cut));
        ASSERT_TRUE(r.file.has_value());
        EXPECT_EQ(r.file->layout(), cut == full.size() ? dat::Layout::Standard : dat::Layout::Short);
        EXPECT_EQ(r.file->iecPartial, cut == full.size() ? QByteArray() : full.mid(lineEnd, cut - lineEnd));
    }
}

TEST(DatLayout, ErrorDescriptionsNameThePlace)
{
    // The name field "abc" with its prefix spans offsets 5..8, so the address starts at 9 and a
    // 12-byte file holds 3 of its bytes. Descriptions count records from 1, so index 0 shows as
    // record 1.
    const dat::ReadResult r = dat::read(withName(DatBytes().u8(3).raw("abc")).left(12));
    ASSERT_FALSE(r.file);
    EXPECT_EQ(dat::describeRu(r.error), "файл обрывается: запись регистра 1, поле «адрес», смещение 9");
    EXPECT_EQ(dat::describeEn(r.error), "file ends in register record 1, field 'address', offset 9");
}

// An extended file: one listed register, one listed time row, one hidden register.
QByteArray extendedFile()
{
    // Only the first record appears in the second-line block, as the one descriptor and the one
    // limits pair below. The block adds up to 1+4+18+4+2+1+1 = 31 bytes, the size secondLineSize
    // gives for these records.
    return DatBytes()
        .u32(8561)
        .u8(3)
        .record("Напряжение (Ua)", "0x000000", "2", 0, "1.000")
        .record("Время (tms)", "0x000001", "4", 0, "1.000")
        .record("Резерв", "0x000003", "2", 7, "1.000")
        .line(5, 0xC7, 2, 0x20)
        .iec(1, 2, 3, 21, 2, 1, 5, 1)
        .bytes({22, 23})
        .u8(0xAA)                      // reserved
        .bytes({0x01, 0x27, 0xA1, 0x4A}) // one descriptor: the time row and the hidden row take none
        .bytes({0, 0, 1, 0, 0, 2, 0, 0, 3, 0x01, 0x86, 0xA0, 0, 0, 5, 0, 0, 6})
        .u16(500)
        .u16(5500)
        .u16(300)
        .u8(0x15)
        .u8(4);
}

TEST(DatLayout, ExtendedFileReadsEveryBlockAndWritesBackTheSameBytes)
{
    const QByteArray bytes = extendedFile();
    // Two bytes past the end of the second-line block land in rest.
    const dat::ReadResult r = dat::read(bytes + "\x01\x02");
    ASSERT_TRUE(r.file);
    const dat::File& f = *r.file;
    EXPECT_EQ(f.layout(), dat::Layout::Extended);
    EXPECT_EQ(f.deviceId, 8561u);
    ASSERT_EQ(f.records.size(), 3);
    EXPECT_EQ(f.records[2].hidden, 7u);
    EXPECT_EQ(f.line.wiring, 0x20);
    ASSERT_TRUE(f.iec);
    EXPECT_EQ(f.iec->asduType, 21);
    EXPECT_EQ(f.iec->groupBytes, QByteArray("\x16\x17"));
    ASSERT_TRUE(f.line2);
    EXPECT_EQ(f.line2->reserved, 0xAA);
    EXPECT_EQ(f.line2->descriptors, QByteArray("\x01\x27\xA1\x4A"));
    EXPECT_EQ(f.line2->transformerRatios.size(), 18);
    ASSERT_EQ(f.line2->limits.size(), 1);
    EXPECT_EQ(f.line2->limits[0], (dat::SecondLineBlock::Limits{500, 5500}));
    EXPECT_EQ(f.line2->line2Address, 300);
    EXPECT_EQ(f.line2->line2Mode, 0x15);
    EXPECT_EQ(f.line2->line2Protocol, 4);
    EXPECT_EQ(f.rest, QByteArray("\x01\x02"));

    // The writer reproduces every parsed block but leaves rest out, so the output equals the file
    // without its two trailing bytes.
    EXPECT_EQ(dat::write(f), bytes);
}

TEST(DatLayout, SecondLineBlockCutShortLeavesAStandardFile)
{
    const QByteArray bytes = extendedFile();
    // With the last byte of the 31-byte block gone, no partial block is parsed. line2 stays empty,
    // the layout falls back to standard, and the 30 held bytes stay in rest.
    const dat::ReadResult r = dat::read(bytes.left(bytes.size() - 1));
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->layout(), dat::Layout::Standard);
    EXPECT_FALSE(r.file->line2);
    EXPECT_EQ(r.file->rest.size(), 1 + 4 + 18 + 4 + 2 + 1);
}

// A file that ends inside a block says which block and how much of it it holds; one that
// ends between blocks, or carries bytes behind its last whole block, is not cut.
TEST(DatLayout, CutShowsTheBlockItEndsIn)
{
    const QByteArray bytes = extendedFile();
    // The second-line block size for these records; iecEnd is where that block starts, right after
    // the IEC block and its group bytes.
    const int line2Size = 1 + 4 + 18 + 4 + 2 + 1 + 1;
    const int iecEnd = static_cast<int>(bytes.size()) - line2Size;
    // held and size count bytes of the block the file ends in; saying is a fragment the English
    // note must contain.
    struct Case {
        const char* what;
        QByteArray file;
        std::optional<dat::Cut::Block> block;
        int held, size;
        const char* saying;
    } cases[] = {
        {"ten bytes cut off", bytes.chopped(10), dat::Cut::Block::SecondLine, line2Size - 10, line2Size,
         "the file ends inside its second-line block (21 of its 31 bytes); in its place stand the second line's defaults: "
         "transformer ratios 1"},
        {"one byte of the second-line block", bytes.left(iecEnd + 1), dat::Cut::Block::SecondLine, 1, line2Size, "(1 of its 31"},
        {"inside the group bytes", bytes.left(iecEnd - 1), dat::Cut::Block::Iec, 9, 10,
         "the file ends inside its IEC block (9 of its 10 bytes); it is read as a file of the short layout"},
        {"whole standard file", bytes.left(iecEnd), std::nullopt, 0, 0, ""},
        {"whole short file", bytes.left(iecEnd - 10), std::nullopt, 0, 0, ""},
        {"bytes behind a whole extended file", bytes + "\x01", std::nullopt, 0, 0, ""},
    };
    // The IEC block here is 10 bytes, so iecEnd-1 holds 9 of them. iecEnd-10 ends just before it,
    // which is a whole short file. Ending at iecEnd, or with bytes after a whole extended file, is
    // no cut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dat::ReadResult r = dat::read(c.file);
        ASSERT_TRUE(r.file);
        const std::optional<dat::Cut> cut = dat::cutOf(*r.file);
        ASSERT_EQ(cut.has_value(), c.block.has_value());
        // The note is empty exactly when there is no cut.
        EXPECT_EQ(dat::cutNoteEn(*r.file).isEmpty(), !c.block);
        if (!cut)
            continue;
        EXPECT_EQ(cut->block, *c.block);
        EXPECT_EQ(cut->held, c.held);
        EXPECT_EQ(cut->size, c.size);
        EXPECT_TRUE(dat::cutNoteEn(*r.file).contains(QString::fromUtf8(c.saying))) << dat::cutNoteEn(*r.file).toStdString();
    }
    // The size comes from the records alone and must match the 31 bytes counted by hand above.
    EXPECT_EQ(dat::secondLineSize(dat::read(bytes).file->records), line2Size);
}

} // namespace
