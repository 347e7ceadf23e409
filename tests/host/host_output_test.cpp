// The CSV log: a header with the units, one line per poll, each in the file (in the kernel)
// the moment write() returns, so a process killed after a poll loses nothing of it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "host/Output.h"

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

host::PollPlan plan()
{
    host::PollPlan p;
    host::RegisterPlan ua;
    ua.name = "Напряжение (Ua)";
    ua.unit = "kV";
    host::RegisterPlan odd;
    odd.name = "Name, with \"quotes\"";
    host::RegisterPlan f;
    f.name = "Частота";
    f.unit = "Hz";
    p.registers = {ua, odd, f};
    return p;
}

TEST(HostCsvLog, EveryPollIsInTheFileWhenWriteReturns)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    host::CsvLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, plan(), error)) << error;
    EXPECT_EQ(contents(path), "time,Напряжение (Ua) [kV],\"Name, with \"\"quotes\"\"\",Частота [Hz]\n");

    host::Snapshot s;
    s.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'797'397'923'250));
    s.readings.resize(3);
    s.readings[0] = {true, 5000, 57.735, 5.7735, host::SetpointState::Within, {}};
    s.readings[2] = {true, 50000, 50.0, 50.0, host::SetpointState::Within, {}};
    ASSERT_TRUE(log.write(s, error)) << error;
    // Read back through another descriptor while the log is still open: nothing waits in a
    // buffer of the process.
    EXPECT_EQ(contents(path).substr(contents(path).find('\n') + 1), "2026-12-16T05:12:03.250Z,5.7735,,50\n");

    s.readings[0].valid = false;  // not read in this poll: an empty field, not the old value
    s.at += std::chrono::seconds(1);
    ASSERT_TRUE(log.write(s, error));
    const std::string text = contents(path);
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "2026-12-16T05:12:04.250Z,,,50\n");
}

TEST(HostCsvLog, UnwritableFileIsSaid)
{
    host::CsvLog log;
    std::string error;
    EXPECT_FALSE(log.open("/nonexistent-folder/log.csv", plan(), error));
    EXPECT_NE(error.find("/nonexistent-folder/log.csv"), std::string::npos) << error;
}

}  // namespace
