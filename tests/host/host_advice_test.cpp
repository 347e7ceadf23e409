// What the host says beside a line's failure: the rows whose names name another quantity
// than the module serves at their place, the advice for a poll without values, and the
// rule of the logs that grow across runs.
#include <gtest/gtest.h>

#include "host/LineAdvice.h"
#include "host/OutputFiles.h"
#include "host/QuantityNames.h"

#include <QTemporaryDir>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using measure::Quantity;

// A name gives a quantity only through a symbol in its last parentheses. "Частота (f) " still
// names f despite the trailing space. "Ток (Ic) фазы" names nothing because text follows the
// parentheses, and a bare "Ic" names nothing. Q'a is the quantity Q1a.
TEST(HostQuantityNames, TheSymbolInTheLastParenthesesNamesTheQuantity)
{
    const struct {
        const char* name;
        std::optional<Quantity> named;
    } cases[] = {
        {"Ток фазы C (Ic)", Quantity::Ic},
        {"Активная мощность (Pa)", Quantity::Pa},
        {"Реактивная мощность A (Q'a)", Quantity::Q1a},
        {"Частота (f) ", Quantity::f},
        {"Мощность (P)", Quantity::P},
        {"Выходной код (Nout)", std::nullopt},
        {"Время (tms)", std::nullopt},
        {"Ток (Ic) фазы", std::nullopt},
        {"Ic", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::quantityNamed(c.name), c.named) << c.name;
}

// Place counts from one. Row 6 is named Pa but the module serves Ic there, so it is reported at
// place 7, and the advice sends it to place 12 (row 11), where Pa is served. Every other row is
// left out.
TEST(HostQuantityNames, ARowNamedForAnotherPlaceIsNamedWithWhatTheModuleServesThere)
{
    host::PollPlan plan;
    const char* names[] = {"Ua (Ua)", "(Ub)", "(Uc)", "(Uo)", "(Ia)", "(Ib)", "Активная мощность (Pa)", "Ток нейтрали (Io)", "Выходной код"};
    for (int k = 0; k < 9; ++k) {
        host::RegisterPlan r;
        r.name = names[k];
        r.row = k;
        // The ninth register keeps no quantity, and its name has no symbol.
        if (k < 8)
            r.quantity = measure::quantityAtRow(k);
        plan.registers.push_back(r);
    }
    const std::vector<host::NameMismatch> found = host::nameMismatches(plan);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].place, 7);
    EXPECT_EQ(found[0].named, Quantity::Pa);
    EXPECT_EQ(found[0].served, Quantity::Ic);
    EXPECT_EQ(host::nameMismatchText(found[0]),
              "row \"Активная мощность (Pa)\" is named Pa, but the module serves Ic in its place (7): its values are Ic's; "
              "rename the row, or put it in place 12 where the module serves Pa");
}

TEST(HostLineAdvice, APollWithoutValuesSaysWhatToWaitForOrCompare)
{
    host::PollPlan plan;
    plan.protocol = host::LineProtocol::ModbusRtu;
    plan.mode = "19200,E,8,1";
    plan.address = 7;

    host::Snapshot exception;
    exception.exceptionCode = 1;
    // For exception 1 the advice names the exception and points to a service period of 10 s to
    // wait for.
    const std::string period = host::noValueAdvice(plan, exception, "COM1", "/dev/pts/4");
    EXPECT_NE(period.find("exception 1 (illegal function)"), std::string::npos) << period;
    EXPECT_NE(period.find("service period"), std::string::npos) << period;
    EXPECT_NE(period.find("10 s"), std::string::npos) << period;

    host::Snapshot silent;
    silent.unanswered = true;
    // With no answer at all, the advice sets out the port and its device, the mode with its
    // reading, the protocol and the address to compare.
    EXPECT_EQ(host::noValueAdvice(plan, silent, "COM1", "/dev/pts/4"),
              "no answer on COM1 (/dev/pts/4) at 19200,E,8,1 (19200 baud, even parity, 8 data bits, 1 stop bit), "
              "Modbus RTU, address 7: compare these with the module's line settings and address (what the module holds: "
              "tarvik-cli read), and check the wiring and the line's termination");

    // Another exception, or a checksum error, gives nothing to wait for or compare.
    host::Snapshot other;
    other.exceptionCode = 2;
    EXPECT_EQ(host::noValueAdvice(plan, other, "COM1", "COM1"), "");
    // A mode is read as baud, parity letter, data bits and stop bits. Text that does not read that
    // way comes back unchanged.
    EXPECT_EQ(host::modeDescription("9600,N,7,2"), "9600 baud, no parity, 7 data bits, 2 stop bits");
    EXPECT_EQ(host::modeDescription("fast"), "fast");
}

// A file that cannot be opened reads as an empty string.
std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostOutputFiles, APathThatCannotBeWrittenIsNamedWithTheSystemsReason)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const struct {
        std::string path;
        bool ok;
        std::string said;
    } cases[] = {
        {folder + "/new.pdf", true, ""},
        {"/nodir/r.pdf", false, "/nodir/r.pdf: No such file or directory (the folder /nodir)"},
        {folder, false, folder + ": Is a directory"},
        {"/etc/passwd/x.csv", false, "/etc/passwd/x.csv: Not a directory"},
        {"", false, "an empty file name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(host::checkCreatable(c.path, error), c.ok) << c.path;
        // Only the start of the error is compared, so the system's reason may be followed by more.
        // For the creatable path the expected start is empty.
        EXPECT_EQ(error.substr(0, c.said.size()), c.said) << c.path;
    }
}

// The header goes into the new file once. A second open of a file that already holds that header
// adds only its row.
TEST(HostOutputFiles, ALogIsAppendedUnderItsOwnHeaderAndAnotherLogIsLeftAlone)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    const std::string header = "time,a [V]\n";
    for (const char* line : {"1,2\n", "3,4\n"}) {
        std::string error;
        const int fd = host::openAppendLog(path, header, error);
        ASSERT_GE(fd, 0) << error;
        // Each row is exactly four bytes.
        ASSERT_EQ(::write(fd, line, 4), 4);
        ::close(fd);
    }
    EXPECT_EQ(contents(path), "time,a [V]\n1,2\n3,4\n");

    // Another log's columns: refused, the file as it was.
    std::string error;
    // Both refuse a header other than the file's. The open does so by returning -1 instead of a
    // descriptor.
    EXPECT_FALSE(host::checkAppendLog(path, "time,b [A]\n", error));
    EXPECT_EQ(host::openAppendLog(path, "time,b [A]\n", error), -1);
    EXPECT_NE(error.find("holds another log"), std::string::npos) << error;
    EXPECT_EQ(contents(path), "time,a [V]\n1,2\n3,4\n");

    // An empty file takes the header.
    const std::string empty = dir.filePath("empty.csv").toStdString();
    // A zero-byte file is treated like a new one.
    std::ofstream(empty).close();
    const int fd = host::openAppendLog(empty, header, error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(contents(empty), header);
}

}  // namespace
