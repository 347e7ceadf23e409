// The library boundary as a host sees it: what the loaded library exports, the objects its
// factories hand out, exceptions crossing into the host, and the dialog exports without a
// display.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "HostLibrary.h"
#include "PtyPair.h"

namespace {

TEST(Boundary, ExportsOnlyTheFactoriesAndTheirCompanions)
{
    HostLibrary& library = HostLibrary::get();
    for (const char* name : {"CreateMB", "CreatePelmora", "CreateVexoDlg", "MesBox", "CBA_RmvAll", "theApp", "SetWaitInterrupt"})
        EXPECT_NE(dlsym(library.handle(), name), nullptr) << name;
    // Internals stay local: the master's constructor, the shared CRC, the serial port.
    for (const char* name : {"_ZN7CModBusC1Ev", "_Z5crc16PKhm", "_ZN10SerialPort4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                             "_ZN7Pelmora7convertERK12CStringArrayS2_RS0_S2_b"})
        EXPECT_EQ(dlsym(library.handle(), name), nullptr) << name;
}

TEST(Boundary, ApplicationObjectIsInitialisedAtLoadWithoutAName)
{
    const CPelmoraDllApp& app = *HostLibrary::get().app;
    EXPECT_TRUE(app.initialised());
    EXPECT_TRUE(app.appName().IsEmpty());
}

TEST(Boundary, ExceptionRaisedInsideTheLibraryIsCaughtByTheHost)
{
    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};
    try {
        master->fromHexPair(text("A"));
        FAIL() << "no exception";
    } catch (const CInvalidArgException& e) {
        EXPECT_NE(std::string(e.what()).find("index 1"), std::string::npos) << e.what();
    }
}

// A host compiled against an earlier copy of the headers calls operations by their place in
// the virtual table (Itanium ABI: a virtual destructor takes two places). Calling through
// the raw table pins that order.
template <typename Result, typename Object, typename... Args>
Result callSlot(Object* object, int slot, Args... args)
{
    using Function = Result (*)(Object*, Args...);
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Function>(table[slot])(object, args...);
}

TEST(Boundary, OperationsKeepTheirVirtualTableSlots)
{
    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};
    CByteArray block;
    callSlot<void>(master.get(), 0, &block);  // appendTime
    EXPECT_EQ(block.GetSize(), 7);
    CByteArray binary, chars;
    callSlot<void>(master.get(), 3, std::uint16_t{0x1A2B}, &binary, &chars);  // appendWord
    EXPECT_EQ(chars, text("1A2B"));
    const CByteArray check = text("123456789");
    EXPECT_EQ((callSlot<std::uint16_t>(master.get(), 8, &check)), 0x4B37);          // crc16
    const CByteArray pair = text("7F");
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 9, &pair)), 0x7F);              // fromHexPair
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 10, std::uint8_t{'B'})), 11);   // hexValue
    callSlot<void>(master.get(), 11, std::uint8_t{0xC4}, &chars);                   // toHexPair
    EXPECT_EQ(chars, text("C4"));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 12, std::uint8_t{12})), 'C');   // hexDigit
    EXPECT_EQ((callSlot<std::uint32_t>(master.get(), 15, master->port(), static_cast<std::uint8_t*>(nullptr),
                                       std::uint32_t{0})),
              0u);  // readQueued on a closed port
    CByteArray reply = bytes({1});
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 4, &reply)), 4);  // receiveRtu on a closed port
    EXPECT_TRUE(reply.IsEmpty());

    // The frame-timed receives follow write(): RTU, then ASCII. Each takes only its own form.
    PtyPair pty;
    ASSERT_TRUE(master->open(CString(pty.slavePath())));
    ASSERT_TRUE(master->setMode("9600,N,8,1"));
    const std::vector<std::uint8_t> rtuReply = {0x11, 0x03, 0x04, 0x00, 0x2A, 0x00, 0x0B, 0x8B, 0xFD};
    const std::string asciiReply = ":110304002A000BB3\r\n";
    const std::vector<std::uint8_t> asciiBytes(asciiReply.begin(), asciiReply.end());
    ASSERT_TRUE(pty.send(rtuReply));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 17, &reply, std::uint32_t{2000})), 0);  // receiveRtuFrame
    EXPECT_EQ(reply, bytes({0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B}));
    ASSERT_TRUE(pty.send(asciiBytes));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 18, &reply, std::uint32_t{2000})), 0);  // receiveAsciiFrame
    EXPECT_EQ(reply, bytes({0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B}));
    ASSERT_TRUE(pty.send(rtuReply));
    EXPECT_NE((callSlot<std::uint8_t>(master.get(), 18, &reply, std::uint32_t{20})), 0);
    ASSERT_TRUE(pty.send(asciiBytes));
    EXPECT_NE((callSlot<std::uint8_t>(master.get(), 17, &reply, std::uint32_t{20})), 0);

    // setFrameTrace follows them.
    std::vector<std::uint8_t> traced;
    CModBus::FrameTrace trace = [](void* context, bool sent, const std::uint8_t* b, std::uint32_t n) {
        if (sent)
            static_cast<std::vector<std::uint8_t>*>(context)->assign(b, b + n);
    };
    callSlot<void>(master.get(), 19, trace, static_cast<void*>(&traced));
    const std::uint8_t written[] = {0x01, 0x02};
    EXPECT_TRUE((callSlot<bool>(master.get(), 16, master->port(), written, std::uint32_t{2})));  // write
    EXPECT_EQ(traced, (std::vector<std::uint8_t>{0x01, 0x02}));

    // setRs485 follows setFrameTrace. A pseudo-terminal's driver has no RS-485 mode: "off"
    // holds there, any other mode is refused as such, and the port stays usable.
    const struct {
        const char* setting;
        std::uint8_t status;
    } rs485[] = {
        {"rts-on-send,before=1,after=1", kRs485NoMode},
        {"rts-after-send", kRs485NoMode},
        {"off", kRs485Applied},
        {"rts-on-send,before=500", kRs485Malformed},
        {"", kRs485Malformed},
    };
    for (const auto& c : rs485)
        EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 20, CString(c.setting))), c.status) << c.setting;
    EXPECT_TRUE(master->write(master->port(), written, 2));
    std::unique_ptr<CModBus> closed{HostLibrary::get().createMB()};
    EXPECT_EQ((callSlot<std::uint8_t>(closed.get(), 20, CString("off"))), kRs485PortClosed);

    // setInterCharacterTimeout follows setRs485: with 0 a frame still comes whole when it
    // arrives in one piece.
    callSlot<void>(master.get(), 21, std::uint32_t{0});
    std::uint8_t leftover[512];
    while (master->readQueued(master->port(), leftover, sizeof leftover) > 0) {
    }
    ASSERT_TRUE(pty.send(rtuReply));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 17, &reply, std::uint32_t{2000})), 0);
    EXPECT_EQ(reply, bytes({0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B}));

    // setLocalEcho follows setInterCharacterTimeout: with it, the receive drops the copy of
    // the request that a two-wire adapter hears before the reply.
    callSlot<void>(master.get(), 22, true);
    ASSERT_TRUE(master->write(master->port(), written, 2));
    std::vector<std::uint8_t> echoAndReply(sizeof written + rtuReply.size());
    std::copy(std::begin(written), std::end(written), echoAndReply.begin());
    std::copy(rtuReply.begin(), rtuReply.end(), echoAndReply.begin() + sizeof written);
    ASSERT_TRUE(pty.send(echoAndReply));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 17, &reply, std::uint32_t{2000})), 0);
    EXPECT_EQ(reply, bytes({0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B}));

    // setReplyRecovery and lateReplies follow setLocalEcho: with recovery, a reply that comes
    // after its request's timeout is dropped before the next request (which waits for 200 ms
    // of quiet line) and counted, and the reply to that request is taken.
    callSlot<void>(master.get(), 22, false);
    callSlot<void>(master.get(), 23, true);
    EXPECT_EQ((callSlot<std::uint32_t>(master.get(), 24)), 0u);
    master->sendRtu(0x11, 3, 0x6B, bytes({0x00, 0x02}));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 17, &reply, std::uint32_t{200})), 4);
    ASSERT_TRUE(pty.send({0x11, 0x03, 0x04, 0x00, 0x01, 0x00, 0x01}));
    master->sendRtu(0x11, 3, 0x6B, bytes({0x00, 0x02}));
    EXPECT_EQ((callSlot<std::uint32_t>(master.get(), 24)), 1u);
    ASSERT_TRUE(pty.send(rtuReply));
    EXPECT_EQ((callSlot<std::uint8_t>(master.get(), 17, &reply, std::uint32_t{2000})), 0);
    EXPECT_EQ(reply, bytes({0x11, 0x03, 0x00, 0x2A, 0x00, 0x0B}));

    // setWaitInterrupt follows lateReplies: once the master's own descriptor is readable, a
    // receive that nothing answers ends at once instead of sitting out its ten minutes.
    callSlot<void>(master.get(), 22, false);
    int own[2];
    ASSERT_EQ(::pipe(own), 0);
    ASSERT_EQ(::write(own[1], "x", 1), 1);
    callSlot<void>(master.get(), 25, own[0]);
    auto received = std::async(std::launch::async, [&] {
        CByteArray none;
        return master->receiveRtuFrame(none, 10 * 60 * 1000);
    });
    const bool ended = received.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the master's own wait interrupt did not end its receive";
    if (!ended)
        pty.hangUp();  // the receive ends as lost
    EXPECT_EQ(received.get(), pelmora::modbus_status::kTooShort);
    callSlot<void>(master.get(), 25, -1);
    ::close(own[0]);
    ::close(own[1]);

    std::unique_ptr<Pelmora> converter{HostLibrary::get().createPelmora()};
    EXPECT_EQ((callSlot<std::int32_t>(converter.get(), 4, 2.5)), 3);  // roundValue
    const CByteArray raw = bytes({1, 2});
    const CStringArray none;
    EXPECT_EQ((callSlot<std::int32_t>(converter.get(), 3, std::uint8_t{2}, std::uint8_t{0}, &raw, &none,
                                      std::int32_t{0}, false)),
              258);  // extractValue

    std::unique_ptr<CDlgDLL> dialog{HostLibrary::get().createVexoDlg()};
    EXPECT_STREQ((callSlot<const char*>(dialog.get(), 2)), "CDlgDLL");       // GetRuntimeClassName
    EXPECT_EQ((callSlot<void*>(dialog.get(), 6)), nullptr);                  // GetSafeHwnd
    EXPECT_FALSE((callSlot<bool>(dialog.get(), 7, std::uint32_t{1}, 0)));  // OnCmdMsg
}

TEST(Boundary, MastersAreIndependent)
{
    PtyPair pty;
    std::unique_ptr<CModBus> first{HostLibrary::get().createMB()};
    std::unique_ptr<CModBus> second{HostLibrary::get().createMB()};
    ASSERT_TRUE(first->open(CString(pty.slavePath())));
    EXPECT_NE(first->port(), second->port());

    // The second never opened a port: it writes nothing and reads nothing.
    const std::uint8_t byte = 0x42;
    EXPECT_FALSE(second->write(second->port(), &byte, 1));
    CByteArray reply;
    EXPECT_EQ(second->receiveRtu(reply), 4);

    // Deleting it leaves the first's port alone; the port is exclusive, so reopening the
    // same device from a fresh master only works once the first is deleted.
    second.reset();
    EXPECT_TRUE(first->write(first->port(), &byte, 1));
    std::unique_ptr<CModBus> third{HostLibrary::get().createMB()};
    EXPECT_FALSE(third->open(CString(pty.slavePath())));
    first.reset();
    EXPECT_TRUE(third->open(CString(pty.slavePath())));
}

TEST(Boundary, OpenOfAMissingPortFails)
{
    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};
    EXPECT_FALSE(master->open("/dev/pelmora-no-such-port"));
    EXPECT_FALSE(master->setMode("9600,N,8,1"));
}

TEST(Boundary, RemoveAllGivesBackStorageTheLibraryGrew)
{
    std::unique_ptr<CModBus> master{HostLibrary::get().createMB()};
    CByteArray grown;
    for (int i = 0; i < 100; ++i)
        master->appendTime(grown);
    ASSERT_EQ(grown.GetSize(), 700);
    HostLibrary::get().removeAll(&grown);
    EXPECT_EQ(grown.GetSize(), 0);
    EXPECT_EQ(grown.GetData(), nullptr);

    CByteArray empty;
    HostLibrary::get().removeAll(&empty);
    EXPECT_TRUE(empty.IsEmpty());
    HostLibrary::get().removeAll(nullptr);
}

TEST(Boundary, ArraysRaiseOnIndexesOutside)
{
    CByteArray a = bytes({1, 2});
    EXPECT_THROW(a[2], CInvalidArgException);
    EXPECT_THROW(a.GetAt(-1), CInvalidArgException);
    EXPECT_THROW(a.SetSize(-1), CInvalidArgException);
    CStringArray s;
    EXPECT_THROW(s.ElementAt(0), CInvalidArgException);
    EXPECT_THROW(CString("ab").GetAt(2), CInvalidArgException);
}

struct NoDisplay : ::testing::Test {
    void SetUp() override
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
};

TEST_F(NoDisplay, MessageBoxReportsFailureInsteadOfEndingTheHost)
{
    EXPECT_EQ(HostLibrary::get().mesBox(CString("")), 0);
    EXPECT_EQ(HostLibrary::get().mesBox(CString("Преобразователь")), 0);
}

TEST_F(NoDisplay, DialogHasNoWindowUntilCreatedAndHandlesNoCommand)
{
    std::unique_ptr<CDlgDLL> dialog{HostLibrary::get().createVexoDlg()};
    ASSERT_TRUE(dialog);
    EXPECT_STREQ(dialog->GetRuntimeClassName(), "CDlgDLL");
    EXPECT_EQ(dialog->templateId(), 1007);
    EXPECT_EQ(dialog->GetSafeHwnd(), nullptr);
    EXPECT_FALSE(dialog->OnCmdMsg(1, 0));
    EXPECT_FALSE(dialog->OnCmdMsg(2, 0));
    EXPECT_FALSE(dialog->Create());
    EXPECT_EQ(dialog->DoModal(), -1);
    EXPECT_EQ(dialog->GetSafeHwnd(), nullptr);
    dialog->reserved1(7);
    dialog->reserved2();
}

} // namespace
