// The device commands in virtual time: an in-memory port whose far end is the module
// simulator's core, virtual window timers and a scripted user.
#include "link/DeviceExchange.h"

#include "ModuleCore.h"
#include "MemoryPort.h"
#include "ScriptedUser.h"
#include "VirtualTime.h"
#include "VirtualWindowTimers.h"

#include "link/ServiceFrame.h"
#include "model/MemoryMainForm.h"
#include "model/ModelTables.h"
#include "model/RegisterRules.h"
#include "serial/Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using modulesim::ModuleCore;

namespace {

constexpr modulesim::Password kModulePassword{'s', 'e', 'c', 'r', '7'};

struct Progress : ProgressView {
    void setPosition(int p) override { position = p; }
    void setStep(int s) override { step = s; }
    int position = 0;
    int step = 0;
};

// The main window, the port with the module at its far end, and the clocks.
struct Bench {
    VirtualTime time;
    VirtualWindowTimers timers;
    ScriptedUser user;
    MemoryMainForm form;
    ModuleCore module{modulesim::factoryConfiguration(), kModulePassword};
    MemoryPort port{[this](const std::vector<std::uint8_t>& written, const LineMode& mode) {
        auto answer = module.receive(written, mode, moduleNow());
        // A request's answer (not the two bytes of an entry) comes after the processing time.
        if (processingMs == 0 || answer.size() <= 2)
            return answer;
        pending = std::move(answer);
        timers.arm(kModuleDone, processingMs);
        return std::vector<std::uint8_t>{};
    }};
    // The module's time to process a request, on the window timers' clock.
    static constexpr int kModuleDone = 99;
    int processingMs = 0;
    std::vector<std::uint8_t> pending;
    Progress progress;
    std::deque<std::optional<QString>> passwords;  // nullopt cancels the dialog
    std::function<void()> duringPasswordDialog;
    QString configFileName;
    DeviceExchange exchange{{form, port, time, timers, user, progress,
                             [this](QString& password) {
                                 if (duringPasswordDialog)
                                     duringPasswordDialog();
                                 if (passwords.empty() || !passwords.front()) {
                                     if (!passwords.empty())
                                         passwords.pop_front();
                                     return false;
                                 }
                                 password = *passwords.front();
                                 passwords.pop_front();
                                 return true;
                             },
                             [this](std::uint16_t id) {
                                 return loadModelTable(id, form.registers(), form.registerList(), configFileName);
                             }},
                            [] { return QStringLiteral("COM1"); }};

    Bench()
    {
        timers.setHandler([this](int id) {
            if (id != kModuleDone)
                return exchange.onTimer(id);
            timers.stop(kModuleDone);
            port.inject(pending);
            answeredAt = timers.now();
        });
        form.selector(ctl::speed).selectByText("9600");
        form.selector(ctl::stop).selectByText("2");
        form.selector(ctl::parity).selectByText("НЕТ");
        form.selector(ctl::protocol).selectByText("MODBUS ASCII");
        form.selector(ctl::asduType).selectByText("10");
    }

    // The module lives on both clocks: the fixed waits and the window timers.
    modulesim::Clock::time_point moduleNow() { return time.now() + std::chrono::milliseconds(timers.now()); }

    // Reads the factory module (device ID 8561, one register) into the form.
    void readModule()
    {
        exchange.readDevice();
        timers.advance(3000);  // refused for device ID 0: model 856 is loaded, read again
        timers.advance(3000);
        user.clear();
    }
    void finish() { timers.runUntilIdle(); }
    // Fires the window's ticks one by one until `done` holds.
    void fireUntil(const std::function<bool()>& done)
    {
        while (!done() && timers.fireNext()) {
        }
    }
    // Runs until the awaited answer has been judged (by the answer timer or once it is whole).
    void untilJudged()
    {
        fireUntil([this] { return !timers.isArmed(DeviceExchange::kAnswerTimer); });
        judgedAt = timers.now();
    }
    // Ticks of the progress bar fired since `from` ticks of any timer.
    long progressTicksSince(std::size_t from) const
    {
        return std::count(timers.fired().begin() + static_cast<long>(from), timers.fired().end(), DeviceExchange::kProgressTimer);
    }
    std::int64_t answeredAt = -1;
    std::int64_t judgedAt = -1;

    std::vector<std::vector<std::uint8_t>> writes() const
    {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& e : port.log())
            if (e.kind == MemoryPort::Event::Kind::Write)
                out.push_back(e.bytes);
        return out;
    }
    int modeCount(const std::string& mode) const
    {
        int n = 0;
        for (const auto& e : port.log())
            n += e.kind == MemoryPort::Event::Kind::SetMode && e.text == mode;
        return n;
    }
    // The requests written (not the zero bytes of an entry).
    std::vector<std::vector<std::uint8_t>> requests() const
    {
        auto all = writes();
        std::erase_if(all, [](const auto& w) { return w.size() == 1 && w[0] == 0; });
        return all;
    }
};

struct Box {
    QString caption, text;
    User::Icon icon;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << b.caption.toStdString() << " / " << b.text.toStdString() << " / " << static_cast<int>(b.icon);
}
std::vector<Box> boxes(const ScriptedUser& user)
{
    std::vector<Box> out;
    for (const auto& b : user.boxes)
        out.push_back({b.caption, b.text, b.icon});
    return out;
}
Box warning(const char* text) { return {"Ошибка", text, User::Icon::Exclamation}; }
Box plain(const char* text) { return {"Ошибка", text, User::Icon::None}; }
Box okBox(const char* text) { return {"ОK", text, User::Icon::Information}; }

std::vector<std::uint8_t> rtu(std::vector<std::uint8_t> m)
{
    const auto crc = crc16(m);
    m.push_back(crc & 0xFF);
    m.push_back(crc >> 8);
    return m;
}

}  // namespace

// The adapter is pulled out while the window waits for the answer: the box names the lost
// port instead of blaming the module.
TEST(ExchangeRead, PortThatHungUpIsNamedNotASilentModule)
{
    Bench b;
    b.module.faults().silent = true;
    b.exchange.readDevice();
    b.port.hangUp();
    b.timers.advance(3000);
    EXPECT_EQ(boxes(b.user), (std::vector{warning("Связь с портом COM1 потеряна: устройство отключено или неисправно")}));
    EXPECT_FALSE(b.port.isOpen());
    EXPECT_FALSE(b.timers.isArmed(DeviceExchange::kProgressTimer));
}

TEST(ExchangeRead, SilentModuleTwoEntriesThenNoAnswer)
{
    Bench b;
    b.module.faults().silent = true;
    b.exchange.readDevice();
    EXPECT_EQ(b.modeCount("76800,N,8,1"), 2);
    EXPECT_EQ(b.modeCount("4800,N,8,1"), 2);
    EXPECT_EQ(b.requests(), (std::vector<std::vector<std::uint8_t>>{rtu({1, 100, 0, 0})})) << "RTU: a Read always counts on service mode";
    EXPECT_TRUE(b.port.isOpen());

    b.timers.advance(2999);
    EXPECT_TRUE(b.user.boxes.empty());
    b.timers.advance(1);
    EXPECT_EQ(boxes(b.user), (std::vector{warning("Преобразователь не отвечает")}));
    EXPECT_FALSE(b.port.isOpen());
    EXPECT_FALSE(b.timers.isArmed(DeviceExchange::kProgressTimer));
}

TEST(ExchangeRead, RefusedIdSwitchesModelReadsAgainAndShowsTheModule)
{
    Bench b;
    b.form.registers().appendRow({"Напряжение (Ua)", "0x0", "2", "5000", "1", false, true});
    b.exchange.readDevice();
    b.fireUntil([&] { return b.requests().size() == 2; });
    EXPECT_TRUE(b.user.boxes.empty());
    EXPECT_EQ(b.form.settings().deviceId, 8561u);
    EXPECT_EQ(b.configFileName, "Out.dat");
    EXPECT_EQ(b.requests().back(), rtu({1, 100, 0x21, 0x71}));
    EXPECT_EQ(b.progress.position, 0);
    const std::size_t secondRequest = b.timers.fired().size();

    b.untilJudged();
    EXPECT_TRUE(b.user.boxes.empty()) << "a successful Read shows no box";
    EXPECT_EQ(b.form.registers().rows, (QStringList{"Выходной код (Nout)", "0x000000", "2", "5000"}));
    EXPECT_EQ(b.form.registerList().text(0, RegisterList::Group), "1");
    EXPECT_EQ(b.form.text(ctl::versionLabel), "Версия ПО 01.02");
    EXPECT_EQ(b.form.text(ctl::checksumLabel), "Контрольная сумма 0x5AC3");
    EXPECT_EQ(b.form.settings().line2Present, 1);

    // The port stays open until the bar is full: its 71st tick closes it (after an answer
    // taken early the ticks come every 2 ms instead of 50).
    EXPECT_TRUE(b.port.isOpen());
    b.fireUntil([&] { return !b.port.isOpen(); });
    EXPECT_EQ(b.progressTicksSince(secondRequest), 71);
    EXPECT_FALSE(b.timers.isArmed(DeviceExchange::kProgressTimer));
    EXPECT_EQ(b.progress.position, 710);
}

TEST(ExchangeRead, UnknownDeviceIdEndsTheRead)
{
    Bench b;
    auto c = modulesim::factoryConfiguration();
    c.deviceId = 1234;
    b.module.setConfiguration(c);
    b.exchange.readDevice();
    b.timers.advance(3000);
    EXPECT_EQ(boxes(b.user), (std::vector{warning("Ошибка ID устройства")}));
    EXPECT_FALSE(b.port.isOpen());
    EXPECT_TRUE(b.form.registers().isEmpty());
}

TEST(ExchangeRead, PortThatCannotBeOpened)
{
    Bench b;
    b.port.refuseOpen(true);
    b.exchange.readDevice();
    EXPECT_EQ(boxes(b.user), (std::vector{plain("Не могу открыть COM1")}));
    EXPECT_TRUE(b.writes().empty());
}

TEST(ExchangeRead, BrokenAndShortAnswers)
{
    struct Case {
        const char* what;
        std::function<void(modulesim::Faults&)> fault;
        Box box;
        bool portOpenAfter;
    } cases[] = {
        {"wrong CRC", [](auto& f) { f.corruptCheck = true; }, warning("Ошибка при приеме данных"), false},
        {"image cut short", [](auto& f) { f.cutAt = 12; },
         warning("Ответ преобразователя (12 байт) не соответствует никакому числу регистров: он неполный или искажён, "
                 "конфигурация не прочитана. Повторите чтение"), true},
    };
    for (const Case& c : cases) {
        Bench b;
        b.readModule();
        c.fault(b.module.faults());
        b.exchange.readDevice();
        b.untilJudged();
        EXPECT_EQ(boxes(b.user), (std::vector{c.box})) << c.what;
        EXPECT_EQ(b.port.isOpen(), c.portOpenAfter) << c.what;
    }
}

// A module that holds three registers, read into a window that shows one: its three rows
// come, named by the order of the quantities it serves, and a note says so; its answer
// cut short is refused and the window keeps what it showed.
TEST(ExchangeRead, ModuleHoldingOtherRowsThanTheWindow)
{
    Bench b;
    b.readModule();
    modulesim::Configuration held = b.module.configuration();
    held.registers = {{0x10, 0x0138A7, 2}, {0x12, 0x0138A7, 4}, {0x14, 0x0138A7, 2}};
    held.groups = {21, 22, 23};
    b.module.setConfiguration(held);

    // The answer's data is 5 + 3 * 8 + 8 + 3 = 40 bytes; cut to 38, the checksum is missing.
    b.module.faults().cutAt = 38;
    b.exchange.readDevice();
    b.untilJudged();
    EXPECT_EQ(b.exchange.reports().back().outcome, ExchangeOutcome::IncompleteAnswer);
    EXPECT_EQ(b.form.registerList().count(), 1);
    EXPECT_EQ(b.form.registerList().text(0, RegisterList::Name), "Выходной код (Nout)");
    b.finish();
    b.user.clear();

    b.module.faults().cutAt.reset();
    b.exchange.readDevice();
    b.untilJudged();
    EXPECT_EQ(boxes(b.user),
              (std::vector{okBox(
                  "Преобразователь хранит регистров: 3, конфигурация: 1. Прочитаны регистры преобразователя (адреса, "
                  "коэффициенты, размеры и группы); имена даны по порядку величин, которые он выдаёт (Ua, Ub, Uc, Uo, "
                  "Ia ... Q'c, f). Проверьте имена перед записью")}));
    const RegisterList& list = b.form.registerList();
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.text(2, RegisterList::Name), "Напряжение фазы C (Uc)");
    EXPECT_EQ(list.text(1, RegisterList::Address), "0x000012");
    EXPECT_EQ(list.text(1, RegisterList::Bytes), "4");
    EXPECT_EQ(list.text(2, RegisterList::Group), "3");
    EXPECT_EQ(ExchangeOutcome::Read, b.exchange.reports().front().outcome);
}

// The adapter is pulled out as the service-mode entry begins: the Write names the lost port
// instead of a module that did not enter service mode.
TEST(ExchangeWrite, PortThatHungUpIsNamedNotAModuleOutOfServiceMode)
{
    Bench b;
    b.readModule();
    b.port.setResponder([&](const std::vector<std::uint8_t>&, const LineMode&) {
        b.port.hangUp();
        return std::vector<std::uint8_t>{};
    });
    b.exchange.writeDevice();
    EXPECT_EQ(boxes(b.user), (std::vector{warning("Связь с портом COM1 потеряна: устройство отключено или неисправно")}));
    EXPECT_FALSE(b.exchange.writeInProgress());
}

TEST(ExchangeWrite, RightAndWrongPassword)
{
    struct Case {
        QString password;
        std::vector<Box> boxes;
        std::uint8_t byteCountInModule;
    } cases[] = {
        {"secr7", {okBox("Запись данных прошла успешно")}, 4},
        {"secr7 and more", {okBox("Запись данных прошла успешно")}, 4},
        {"secr", {warning("Неверный пароль")}, 2},
    };
    for (const Case& c : cases) {
        Bench b;
        b.readModule();
        b.form.registers().setField(0, RegisterMap::ByteCount, "4");
        b.passwords = {c.password};
        b.exchange.writeDevice();
        EXPECT_TRUE(b.exchange.writeInProgress());
        EXPECT_EQ(b.requests().back()[1], kFunctionWriteConfiguration);
        EXPECT_EQ(b.timers.periodOf(DeviceExchange::kAnswerTimer), 7000);
        const std::size_t requestSent = b.timers.fired().size();
        b.untilJudged();
        EXPECT_EQ(boxes(b.user), c.boxes) << c.password.toStdString();
        EXPECT_EQ(b.module.configuration().registers.at(0).byteCount, c.byteCountInModule);
        for (const auto& box : b.user.boxes)
            EXPECT_FALSE(box.text.contains(c.password.left(4)));

        // After a success the port closes on the 141st tick of the bar (step 5).
        const bool success = c.byteCountInModule == 4;
        EXPECT_EQ(b.port.isOpen(), success);
        if (success) {
            b.fireUntil([&] { return !b.port.isOpen(); });
            EXPECT_EQ(b.progressTicksSince(requestSent), 141);
            EXPECT_EQ(b.progress.position, 705);
        }
    }
}

TEST(ExchangeWrite, PasswordIsGoneOnceTheRequestIsSent)
{
    Bench b;
    b.readModule();
    b.passwords = {QString("secr7")};
    b.exchange.writeDevice();
    EXPECT_EQ(b.exchange.image().image.left(5), "     ");
    EXPECT_FALSE(b.exchange.exchangeBuffer().contains("secr7"));
}

TEST(ExchangeWrite, CancelledPasswordDialogSendsNothing)
{
    Bench b;
    b.readModule();
    b.finish();
    b.passwords = {std::nullopt};
    b.port.clearLog();
    b.exchange.writeDevice();
    EXPECT_TRUE(b.requests().empty());
    EXPECT_FALSE(b.port.isOpen());
    EXPECT_TRUE(b.user.boxes.empty());
    EXPECT_FALSE(b.timers.isArmed(DeviceExchange::kAnswerTimer));
}

TEST(ExchangeWrite, RefusedBeforeAnyExchange)
{
    {
        Bench b;
        b.exchange.writeDevice();
        EXPECT_EQ(boxes(b.user), (std::vector{warning("Нет данных для записи")}));
        EXPECT_TRUE(b.port.log().empty());
    }
    {
        Bench b;
        b.readModule();
        b.finish();
        b.module.faults().asciiOnly = true;
        b.passwords = {QString("secr7")};
        b.exchange.writeDevice();
        EXPECT_EQ(boxes(b.user), (std::vector{warning("Преобразователь не вошел в служебный режим")}));
        EXPECT_TRUE(b.port.isOpen());
        EXPECT_EQ(b.passwords.size(), 1u) << "no password dialog";
    }
}

TEST(ExchangeWrite, ServicePeriodDecidesTheFormWhenTheSecondEntryFails)
{
    // After a Read the module stops entering service mode while the password dialog is open.
    for (const bool periodOver : {false, true}) {
        Bench b;
        b.readModule();
        if (periodOver)
            b.timers.advance(9000);  // timer 3 ends the service period
        EXPECT_EQ(b.exchange.serviceModeActive(), !periodOver);
        b.passwords = {QString("secr7")};
        b.duringPasswordDialog = [&] { b.module.faults().asciiOnly = true; };
        b.exchange.writeDevice();
        EXPECT_EQ(b.requests().back()[0], periodOver ? ':' : 0x01) << periodOver;
        // An ASCII-only module does not answer RTU: only the ASCII write succeeds.
        b.timers.advance(7000);
        const std::vector<Box> expected = periodOver
            ? std::vector{warning("Преобразователь не вошел в служебный режим"), okBox("Запись данных прошла успешно")}
            : std::vector{warning("Преобразователь не вошел в служебный режим"), warning("Преобразователь не отвечает")};
        EXPECT_EQ(boxes(b.user), expected) << periodOver;
    }
}

TEST(ExchangeCheck, MatchAndMismatch)
{
    for (const bool changedBehind : {false, true}) {
        Bench b;
        b.readModule();
        b.finish();
        if (changedBehind) {
            auto c = b.module.configuration();
            c.registers[0].address = 0x10;
            b.module.setConfiguration(c);
        } else {
            // Write first, so that the module holds exactly what the form builds.
            b.passwords = {QString("secr7")};
            b.exchange.writeDevice();
            b.finish();
        }
        b.user.clear();
        b.exchange.checkDevice();
        b.untilJudged();
        EXPECT_EQ(boxes(b.user), (std::vector{changedBehind ? warning("Ошибка при проверке данных")
                                                            : okBox("Проверка данных прошла успешно")}));
        EXPECT_EQ(b.port.isOpen(), !changedBehind);
    }
}

// What the module holds, as its last answer to a read, write or check carries it: the
// measurement window converts with these coefficients. A check that finds the module changed
// behind the form's back still tells what the module holds.
TEST(ExchangeModuleImage, TheModulesLastAnswerIsKept)
{
    Bench b;
    auto held = [&] {
        const auto c = ConfigurationImage::moduleCoefficients(b.exchange.moduleImage(), 1);
        return c && !c->isEmpty() ? std::optional<std::uint32_t>(c->front()) : std::nullopt;
    };
    EXPECT_TRUE(b.exchange.moduleImage().isEmpty());
    b.readModule();
    b.finish();
    EXPECT_EQ(held(), b.module.configuration().registers.at(0).coefficient);

    b.passwords = {QString("secr7")};
    b.exchange.writeDevice();
    EXPECT_TRUE(b.exchange.moduleImage().isEmpty()) << "a write begun: the module may change";
    b.finish();
    EXPECT_EQ(b.module.configuration().registers.at(0).coefficient,
              ConfigurationImage::coefficientFor(b.form.registers().field(0, RegisterMap::Name)));
    EXPECT_EQ(held(), b.module.configuration().registers.at(0).coefficient);

    auto c = b.module.configuration();
    c.registers[0].coefficient = 0x012345;
    b.module.setConfiguration(c);
    b.exchange.checkDevice();
    b.untilJudged();
    EXPECT_EQ(b.exchange.lastCommand(), DeviceExchange::Command::Check);
    EXPECT_EQ(held(), 0x012345u);

    b.finish();
    b.exchange.reset();
    EXPECT_TRUE(b.exchange.moduleImage().isEmpty());
}

TEST(ExchangeCheck, ReadOrCheckWhileAWriteIsAwaitedLeaveItAlone)
{
    for (const bool check : {false, true}) {
        Bench b;
        b.readModule();
        b.passwords = {QString("secr7")};
        b.processingMs = 2000;  // the module is still at work on the write
        b.exchange.writeDevice();
        b.timers.advance(1000);
        const auto sent = b.writes().size();
        check ? b.exchange.checkDevice() : b.exchange.readDevice();
        EXPECT_EQ(boxes(b.user), (std::vector{plain("Идет процесс записи")}));
        EXPECT_EQ(b.writes().size(), sent);
        EXPECT_TRUE(b.port.isOpen());
        EXPECT_EQ(b.timers.periodOf(DeviceExchange::kAnswerTimer), 7000);
        b.untilJudged();
        EXPECT_EQ(boxes(b.user).back(), okBox("Запись данных прошла успешно")) << "still judged as a write";
    }
}

TEST(ExchangeRetry, UnusableAsciiAnswerRepeatsOnce)
{
    {
        // A Check without service mode gets an RTU answer to its ASCII request: Read runs again.
        Bench b;
        b.readModule();
        b.finish();
        b.timers.advance(9000);
        b.module.faults().asciiOnly = true;
        b.module.faults().notFramed = true;
        b.exchange.checkDevice();
        EXPECT_EQ(b.modeCount("9600,N,7,2"), 1);
        EXPECT_EQ(b.requests().back()[0], ':');
        b.timers.advance(3000);
        EXPECT_TRUE(b.exchange.retryDone());
        EXPECT_FALSE(b.exchange.checkMode()) << "the repetition is a Read";
        EXPECT_EQ(b.requests().back(), rtu({1, 100, 0x21, 0x71}));
        b.timers.advance(3000);
        EXPECT_EQ(boxes(b.user), (std::vector{warning("Преобразователь не отвечает")}));
    }
    {
        // The clock request is always ASCII: a second unusable answer ends it.
        Bench b;
        b.form.registers().appendRow({"Время (tms)", "0x000123", "7", "", "1", false, false});
        b.module.faults().notFramed = true;
        b.exchange.synchronizeClock();
        b.timers.advance(2000);
        EXPECT_TRUE(b.exchange.retryDone());
        EXPECT_TRUE(b.user.boxes.empty());
        b.timers.advance(2000);
        EXPECT_FALSE(b.exchange.retryDone());
        EXPECT_EQ(boxes(b.user), (std::vector{warning("Ошибка при приеме данных")}));
        EXPECT_EQ(b.requests().size(), 2u);
    }
}

TEST(ExchangeClock, WithAndWithoutATimeRegister)
{
    {
        Bench b;
        b.form.registers().appendRow({"Напряжение (Ua)", "0x0", "2", "5000", "1", false, true});
        b.form.registers().appendRow({"Время (tms)", "0x000123", "7", "", "1", false, false});
        // The request leaves after the 250 ms that follow opening the port.
        b.time.setUtc(std::chrono::sys_days{std::chrono::year{2024} / 3 / 7} + 14h + 5min + 9s);
        b.exchange.synchronizeClock();
        EXPECT_EQ(b.modeCount("9600,N,7,2"), 1);
        EXPECT_FALSE(b.timers.isArmed(DeviceExchange::kProgressTimer));
        EXPECT_EQ(b.timers.periodOf(DeviceExchange::kAnswerTimer), 2000);
        b.timers.advance(2000);
        EXPECT_EQ(boxes(b.user), (std::vector{okBox("Синхронизация часов прошла успешно")}));
        EXPECT_EQ(b.module.lastClock(), (std::array<std::uint8_t, 7>{0x24, 0x22, 0x0E, 0x05, 0x18, 0x03, 0x87}));
        EXPECT_FALSE(b.port.isOpen());
    }
    {
        Bench b;
        b.form.registers().appendRow({"Напряжение (Ua)", "0x0", "2", "5000", "1", false, true});
        b.exchange.synchronizeClock();
        EXPECT_EQ(boxes(b.user), (std::vector{plain("Выбранная конфигурация не поддерживает время")}));
        EXPECT_TRUE(b.requests().empty());
        EXPECT_TRUE(b.port.isOpen());
    }
}

TEST(ExchangeClock, AnswersOtherThanTheEcho)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answer;  // the message the module sends back, in ASCII
        Box box;
    } cases[] = {
        {"exception", {1, 0x90, 0x02}, warning("Ошибка при приеме данных")},
        {"other register", {1, 0x10, 0x01, 0x24, 0x00, 0x03}, warning("Ошибка при синхронизации часов")},
        {"too short", {1, 0x10, 0x01, 0x23}, warning("Ошибка при синхронизации часов")},
    };
    for (const Case& c : cases) {
        Bench b;
        b.form.registers().appendRow({"Время (tms)", "0x000123", "7", "", "1", false, false});
        b.port.setResponder([&](const std::vector<std::uint8_t>& written, const LineMode&) {
            return written.size() > 1 ? modulesim::encodeAscii(c.answer) : std::vector<std::uint8_t>{};
        });
        b.exchange.synchronizeClock();
        b.timers.advance(2000);
        EXPECT_EQ(boxes(b.user), (std::vector{c.box})) << c.what;
        EXPECT_FALSE(b.port.isOpen()) << c.what;
        EXPECT_FALSE(b.exchange.clockSyncInProgress()) << c.what;
    }
}

TEST(ExchangeWrite, RefusedForItsDeviceId)
{
    Bench b;
    b.readModule();
    b.form.settings().deviceId = 8562;  // the module is 8561
    b.passwords = {QString("secr7")};
    b.exchange.writeDevice();
    b.timers.advance(7000);
    EXPECT_EQ(boxes(b.user), (std::vector{warning("Ошибка ID устройства")}));
    EXPECT_FALSE(b.port.isOpen());
    EXPECT_EQ(b.form.settings().deviceId, 8562u) << "no model switch after a write";
}

// A Write of a list with a time row, then a Read: the answer is read as the image was
// built, so a complete answer is never called incomplete and every group byte lands on
// its own row. A tmd row has no entry in the image (the module keeps none): the user is
// told, and the Read that follows shows the list without it.
TEST(ExchangeWrite, TimeRowsWithAndWithoutTheSecondLine)
{
    const Box success = okBox("Запись данных прошла успешно");
    const Box tmdNotice = okBox(
        "Строка \"Время (tmd)\" в модуль не записывается: модуль её не хранит, и после чтения её не будет в списке");
    for (const char* timeRow : {"Время (tmd)", "Время (tms)", "Время (thm)", "Время (ty)"}) {
        for (int line2 : {0, 1}) {
            SCOPED_TRACE(std::string(timeRow) + (line2 ? " with line 2" : " without line 2"));
            const bool tmd = QString(timeRow).contains("tmd");
            Bench b;
            InterfaceSettings& s = b.form.settings();
            s.deviceId = b.module.configuration().deviceId;
            s.protocol = protocol_code::modbusRtu;
            s.rtuMode = 1;
            s.line2Present = line2;
            b.form.selector(ctl::protocol).selectByText("MODBUS RTU");
            const RegisterEntry rows[] = {
                {"Частота (f)", "0x000000", "2", "6107", "3", false, false},
                {timeRow, "0x000001", "4", "", "7", false, false},
                {"Напряжение (Ua)", "0x000003", "2", "6106", "5", false, false},
            };
            for (const RegisterEntry& e : rows) {
                b.form.registers().appendRow(e);
                insertListRow(b.form.registerList(), b.form.registerList().count(), e);
            }
            b.passwords = {QString("secr7")};
            b.exchange.writeDevice();
            b.timers.advance(7000);
            std::vector<Box> expected{success};
            if (tmd)
                expected.push_back(tmdNotice);
            EXPECT_EQ(boxes(b.user), expected);
            EXPECT_EQ(b.module.configuration().registers.size(), tmd ? 2u : 3u);

            // The rows after the Write: a tmd row stays only without the second line (the
            // apply drops it with one) and keeps its own group.
            QStringList groups, names;
            for (int r = 0; r < b.form.registerList().count(); ++r) {
                names << b.form.registerList().text(r, RegisterList::Name);
                groups << b.form.registerList().text(r, RegisterList::Group);
            }
            const bool tmdShown = tmd && !line2;
            EXPECT_EQ(names, tmdShown || !tmd ? QStringList({"Частота (f)", timeRow, "Напряжение (Ua)"})
                                              : QStringList({"Частота (f)", "Напряжение (Ua)"}));
            EXPECT_EQ(groups, tmd && line2 ? QStringList({"3", "5"}) : QStringList({"3", "7", "5"}));
            b.finish();

            // The Read that follows: complete, the version and checksum in their labels.
            b.user.clear();
            b.exchange.readDevice();
            b.timers.advance(3000);
            EXPECT_EQ(boxes(b.user), std::vector<Box>{});
            names.clear();
            groups.clear();
            for (int r = 0; r < b.form.registerList().count(); ++r) {
                names << b.form.registerList().text(r, RegisterList::Name);
                groups << b.form.registerList().text(r, RegisterList::Group);
            }
            EXPECT_EQ(names, tmd ? QStringList({"Частота (f)", "Напряжение (Ua)"})
                                 : QStringList({"Частота (f)", timeRow, "Напряжение (Ua)"}));
            EXPECT_EQ(groups, tmd ? QStringList({"3", "5"}) : QStringList({"3", "7", "5"}));
            EXPECT_TRUE(b.form.text(ctl::versionLabel).startsWith("Версия ПО ")) << b.form.text(ctl::versionLabel).toStdString();
            EXPECT_FALSE(b.form.text(ctl::versionLabel).contains("_"));
            EXPECT_TRUE(b.form.text(ctl::checksumLabel).startsWith("Контрольная сумма 0x"));
            EXPECT_FALSE(b.form.text(ctl::checksumLabel).contains("_"));
            b.finish();
        }
    }
}

// Device commands report an invalid argument with the configurator's one message for it.
TEST(ExchangeCommands, InvalidArgumentShowsTheOneMessage)
{
    Bench b;
    b.form.settings().deviceId = b.module.configuration().deviceId;
    RegisterEntry e{"Напряжение (Ua)", "0x000001", "2", "6106", "1", false, false};
    b.form.registers().appendRow(e);
    insertListRow(b.form.registerList(), 0, e);
    b.duringPasswordDialog = [] { throw std::invalid_argument("developer's text"); };
    b.passwords = {QString("secr7")};
    b.exchange.writeDevice();
    EXPECT_EQ(boxes(b.user), std::vector<Box>{warning("Encountered an improper argument.")});
}

// Write never sends an address outside its limits.
TEST(ExchangeWrite, AddressesAreHeldToTheirLimitsBeforeAnythingIsSent)
{
    Bench b;
    b.readModule();
    b.finish();
    b.form.settings().protocol = protocol_code::modbusRtu;
    b.form.settings().deviceAddress = 300;
    b.passwords = {QString("secr7")};
    b.exchange.writeDevice();
    b.timers.advance(7000);
    EXPECT_EQ(boxes(b.user), (std::vector<Box>{warning("Адрес устройства не должен превышать 247"),
                                               okBox("Запись данных прошла успешно")}));
    EXPECT_EQ(b.module.configuration().address, 247);
    EXPECT_EQ(b.form.settings().deviceAddress, 247);
}

// When an answer is judged. Once it is whole (its check holds, or an ASCII frame has reached
// its LF) and the line has stayed quiet for 10 watch ticks of 5 ms after it, whatever the
// module's processing time; an RTU answer that fails its check, a module slower than the
// answer timer, and the timer-paced wait are judged when the timer fires. The outcome is the
// one the timer would give in every case.
TEST(ExchangeAnswerTime, TakenWhenWholeWithTheTimerAsTheBound)
{
    using Wait = DeviceExchange::AnswerWait;
    enum class Command { Read, Write, Clock };
    struct Case {
        const char* what;
        Command command;
        int processingMs;
        Wait wait;
        std::function<void(modulesim::Faults&)> fault;
        std::optional<Box> box;  // none: a Read that shows the configuration
        bool atTimer;
    } cases[] = {
        {"read, module at once", Command::Read, 0, Wait::WhenComplete, {}, std::nullopt, false},
        {"read, module takes 2500 ms", Command::Read, 2500, Wait::WhenComplete, {}, std::nullopt, false},
        {"read, module slower than the timer", Command::Read, 3500, Wait::WhenComplete, {},
         warning("Преобразователь не отвечает"), true},
        {"read, wrong CRC", Command::Read, 0, Wait::WhenComplete, [](auto& f) { f.corruptCheck = true; },
         warning("Ошибка при приеме данных"), true},
        {"read, image cut short", Command::Read, 0, Wait::WhenComplete, [](auto& f) { f.cutAt = 12; },
         warning("Ответ преобразователя (12 байт) не соответствует никакому числу регистров: он неполный или искажён, "
                 "конфигурация не прочитана. Повторите чтение"), false},
        {"read, timer-paced", Command::Read, 0, Wait::AtAnswerTimer, {}, std::nullopt, true},
        {"write, module takes 6500 ms", Command::Write, 6500, Wait::WhenComplete, {},
         okBox("Запись данных прошла успешно"), false},
        {"write, module slower than the timer", Command::Write, 7500, Wait::WhenComplete, {},
         warning("Преобразователь не отвечает"), true},
        {"write, timer-paced", Command::Write, 0, Wait::AtAnswerTimer, {}, okBox("Запись данных прошла успешно"), true},
        {"clock, module takes 1000 ms", Command::Clock, 1000, Wait::WhenComplete, {},
         okBox("Синхронизация часов прошла успешно"), false},
        {"clock, wrong LRC", Command::Clock, 0, Wait::WhenComplete, [](auto& f) { f.corruptCheck = true; },
         warning("Ошибка при приеме данных"), false},
        {"clock, module slower than the timer", Command::Clock, 2500, Wait::WhenComplete, {},
         warning("Преобразователь не отвечает"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.exchange.setAnswerWait(c.wait);
        int timerMs = 0;
        if (c.command == Command::Clock) {
            b.form.registers().appendRow({"Время (tms)", "0x000123", "7", "", "1", false, false});
            timerMs = 2000;
        } else {
            b.readModule();
            b.finish();
            timerMs = c.command == Command::Read ? 3000 : 7000;
        }
        if (c.fault)
            c.fault(b.module.faults());
        b.processingMs = c.processingMs;
        b.passwords = {QString("secr7")};
        const std::int64_t requestAt = b.timers.now();
        switch (c.command) {
        case Command::Read: b.exchange.readDevice(); break;
        case Command::Write: b.exchange.writeDevice(); break;
        case Command::Clock: b.exchange.synchronizeClock(); break;
        }
        b.untilJudged();
        if (c.box) {
            EXPECT_EQ(boxes(b.user), (std::vector{*c.box}));
        } else {
            EXPECT_TRUE(b.user.boxes.empty()) << b.user.boxes.front().text.toStdString();
        }
        if (c.atTimer) {
            EXPECT_EQ(b.judgedAt - requestAt, timerMs);
        } else {
            const std::int64_t answeredAt = c.processingMs > 0 ? b.answeredAt : requestAt;
            EXPECT_GE(b.judgedAt - answeredAt, 50);
            EXPECT_LE(b.judgedAt - answeredAt, 55);
        }
    }
}

// Every box the exchange shows comes with its outcome, in the same order, and a read that
// applied its answer says so without a box.
TEST(ExchangeOutcomes, EachMessageWithItsOutcome)
{
    using O = ExchangeOutcome;
    struct Case {
        const char* what;
        std::function<void(Bench&)> run;
        std::vector<O> outcomes;
    } cases[] = {
        {"read of a silent module", [](Bench& b) { b.module.faults().silent = true; b.exchange.readDevice(); b.timers.advance(3000); }, {O::NoAnswer}},
        {"read", [](Bench& b) { b.readModule(); b.exchange.readDevice(); b.timers.advance(3000); }, {O::Read}},
        {"read of a cut answer", [](Bench& b) { b.readModule(); b.module.faults().cutAt = 12; b.exchange.readDevice(); b.timers.advance(3000); }, {O::IncompleteAnswer}},
        {"read with a wrong CRC", [](Bench& b) { b.readModule(); b.module.faults().corruptCheck = true; b.exchange.readDevice(); b.timers.advance(3000); }, {O::ReceiveError}},
        {"port not opened", [](Bench& b) { b.port.refuseOpen(true); b.exchange.readDevice(); }, {O::PortNotOpened}},
        {"write", [](Bench& b) { b.readModule(); b.passwords = {QString("secr7")}; b.exchange.writeDevice(); b.timers.advance(7000); }, {O::Written}},
        {"write, wrong password", [](Bench& b) { b.readModule(); b.passwords = {QString("secr")}; b.exchange.writeDevice(); b.timers.advance(7000); }, {O::WrongPassword}},
        {"write without registers", [](Bench& b) { b.exchange.writeDevice(); }, {O::NothingToWrite}},
        {"write, address held to its limit", [](Bench& b) { b.readModule(); b.form.settings().deviceAddress = 300; b.passwords = {QString("secr7")}; b.exchange.writeDevice(); b.timers.advance(7000); }, {O::AddressCorrected, O::Written}},
        {"check, module changed behind", [](Bench& b) {
             b.readModule();
             b.finish();
             auto c = b.module.configuration();
             c.registers[0].address = 0x10;
             b.module.setConfiguration(c);
             b.exchange.checkDevice();
             b.timers.advance(3000);
         }, {O::CheckFailed}},
        {"clock without a time register", [](Bench& b) {
             b.form.registers().appendRow({"Напряжение (Ua)", "0x0", "2", "5000", "1", false, true});
             b.exchange.synchronizeClock();
         }, {O::NoClockRegister}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        c.run(b);
        std::vector<O> outcomes;
        QStringList texts;
        for (const ExchangeReport& r : b.exchange.reports()) {
            outcomes.push_back(r.outcome);
            if (r.outcome != O::Read) texts << r.text;
        }
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(texts, b.user.messageTexts());
    }
}
