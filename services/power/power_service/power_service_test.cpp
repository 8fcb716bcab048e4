// The power service on the simulated board: the charger, the cell and the USB
// source are models, the service runs on its own thread as in the image.
#include "power_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <vector>

#include "hal_test.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_i2c.h"
#include "kelo_hal_interrupt.h"
#include "sim/models/battery.h"
#include "sim/models/bq25798.h"
#include "sim/models/usb_pd_source.h"

namespace {

// Test fixture that owns the simulated hardware. A test fills in the config fields first, calls
// run(), then inspects the models, which stay alive because they belong to the Rig and not to the
// run. Members are destroyed in reverse order, so the USB source goes before the charger and UCPD
// model it uses, and the charger before its battery.
struct Rig {
    sim::BatteryConfig battery_config{
        .capacity_mah = 2000, .charge_percent = 60, .resistance_ohm = 0.12};
    sim::Bq25798Config charger_config;
    sim::UsbSourceConfig usb;
    std::unique_ptr<sim::Battery> battery;
    std::unique_ptr<sim::Bq25798> charger;
    std::unique_ptr<sim::UcpdModel> ucpd;
    std::unique_ptr<sim::UsbPdSource> source;
    // Passed to the UCPD model's discard_tx() when the board is prepared. With both at zero, as in
    // all but one test, no loss is requested.
    uint32_t discard_first = 0, discard_count = 0;
    // Filled in step with event_ms: entry i of one belongs to entry i of the other, so both must
    // be appended together.
    std::vector<PowerEventType> events;
    std::vector<uint64_t> event_ms;

    // Starts the service, subscribes to its events, then runs `body`.
    hal_test::RunResult run(uint64_t run_ms, const std::function<void(Power*)>& body = {}) {
        hal_test::RunConfig config;
        // Simulated time may run a minute past the requested duration, so run_ms = 6000 gives a
        // limit of 66000 ms. The limit is there to end a stuck run, not to time a normal one.
        config.time_limit_ms = run_ms + 60'000;
        // The models are built here from the config fields, so changing a config after run() has
        // begun building them has no effect on the run.
        config.prepare = [this](sim::Board& b) {
            battery = std::make_unique<sim::Battery>(battery_config);
            charger = std::make_unique<sim::Bq25798>(*battery, charger_config);
            b.i2c().attach(sim::Bq25798::kAddress, charger.get());
            ucpd = std::make_unique<sim::UcpdModel>();
            ucpd->discard_tx(discard_first, discard_count);
            // A plain pointer is enough for the callback, since the charger is declared before the
            // source and therefore outlives it. Through it, the source's voltage and current reach
            // the charger as VBUS.
            sim::Bq25798* c = charger.get();
            source = std::make_unique<sim::UsbPdSource>(
                usb, *ucpd, [c](uint32_t mv, uint32_t ma) { c->set_vbus(mv, ma); });
        };
        return hal_test::run_in_thread(
            [this, run_ms, body] {
                kelo_log_set_level(KeloLogLevelDebug);
                kelo_hal_clock_init();
                kelo_hal_interrupt_init();
                kelo_hal_i2c_init();
                // Clock, interrupts and I2C are initialised before this thread starts, because the
                // service sets up its charger over I2C as soon as it runs.
                kelo_thread_start(
                    kelo_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr));
                Power* power = (Power*)kelo_record_open(RECORD_POWER);
                kelo_pubsub_subscribe(
                    power_get_pubsub(power),
                    [](const void* message, void* context) {
                        Rig* rig = (Rig*)context;
                        rig->events.push_back(((const PowerEvent*)message)->type);
                        rig->event_ms.push_back(kelo_get_tick());
                    },
                    this);
                if (body)
                    body(power);
                // run_ms counts from tick zero, not from the end of the body: a body that waits
                // 4000 ms in a 6000 ms run leaves at most 2000 ms here. The comparison also keeps
                // the unsigned subtraction from wrapping when the body overran.
                uint64_t now = kelo_get_tick();
                if (now < run_ms)
                    kelo_delay_ms(uint32_t(run_ms - now));
            },
            config);
    }
};

// Log lines of `tag` in order, without colours and tick stamps.
std::vector<std::string> lines(const std::string& log, const std::string& tag) {
    std::vector<std::string> out;
    std::regex ansi("\x1b\\[[0-9;]*m");
    std::string clean = std::regex_replace(log, ansi, "");
    size_t pos = 0;
    while ((pos = clean.find("[" + tag + "] ", pos)) != std::string::npos) {
        // Skips the tag, its two brackets and the space after them: for "Power" that is 5 + 3 = 8
        // characters.
        size_t start = pos + tag.size() + 3;
        // If the log ends without a line break, end is npos: substr then takes the rest of the
        // text, and the next find starts at npos and ends the loop.
        size_t end = clean.find_first_of("\r\n", start);
        out.push_back(clean.substr(start, end - start));
        pos = end;
    }
    return out;
}

// Compares whole lines, not substrings, so a leading tab or a trailing figure must be part of s.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A spec lists the offers after the colon, separated by commas: "pd:5V3A,9V2A" offers fixed 5 V at
// 3 A and fixed 9 V at 2 A, while "pps3.3-11V3A" is an adjustable range.
sim::UsbSourceConfig pd_source(const std::string& spec) {
    return sim::parse_usb_source(spec);
}

TEST(PowerServiceTest, StartsWithItsLogLinesAndTheChargerConfigured) {
    Rig rig;
    bool ready = false;
    auto result = rig.run(1500, [&](Power* power) { ready = power_is_battery_ready(power); });
    // Reset is how a run that reaches its end is reported in these tests. Asserting it first, with
    // the log attached, stops the test before it draws conclusions from a run that crashed.
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    auto power = lines(result.log, "Power");
    // Takes at most five lines, so a service that logged fewer fails the comparison below and does
    // not push the iterator past the end.
    std::vector<std::string> start(power.begin(),
                                   power.begin() + std::min<size_t>(power.size(), 5));
    EXPECT_EQ(start, (std::vector<std::string>{"Configuring interrupt source",
                                               "Initializing charger", "Charger is ready",
                                               "Battery is present", "Running event loop"}));
    EXPECT_TRUE(ready);
    EXPECT_EQ(rig.charger->peek(0x28), 0xFE);
    // Each setting spans two byte registers, high byte first, in steps of 10 mA or 10 mV. The
    // voltage 420 is 0x01A4, read as 0x01 << 8 | 0xA4 = 256 + 164.
    EXPECT_EQ(rig.charger->peek(0x03) << 8 | rig.charger->peek(0x04), 150);  // 1500 mA
    EXPECT_EQ(rig.charger->peek(0x01) << 8 | rig.charger->peek(0x02), 420);  // 4200 mV
    // Presence is published before the record exists; the first tick's
    // estimate is news.
    ASSERT_FALSE(rig.events.empty());
    EXPECT_EQ(rig.events.front(), PowerEventChargeAmountUpdate);
}

TEST(PowerServiceTest, AttachNegotiatesNineVoltsAndRaisesTheInputLimit) {
    Rig rig;
    rig.usb = pd_source("pd:5V3A,9V2A");
    rig.usb.attach_at = 500 * sim::kMillisecond;
    auto result = rig.run(6000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    // Must hold before contracts().back() is used further down, which is undefined on an empty
    // list.
    ASSERT_FALSE(rig.source->contracts().empty()) << result.log;
    EXPECT_EQ(rig.source->contract_mv(), 9000u);
    EXPECT_EQ(rig.source->contract_ma(), 2000u);
    // The limit has to follow the 9 V contract's 2 A, not the 3 A that was in force while the
    // supply was still at 5 V.
    EXPECT_EQ(rig.charger->input_current_limit_ma(), 2000);
    // Type-C current, then the 5 V contract with the capability list, then 9 V.
    auto power = lines(result.log, "Power");
    std::vector<std::string> pd;
    // rfind(text, 0) == 0 is a prefix test. Only the PD lines are kept, so unrelated log lines
    // from the service between them do not upset the exact comparison.
    for (auto& l : power) {
        if (l.rfind("USB PD Mode", 0) == 0 || l.rfind("PD Capabilities", 0) == 0 ||
            l.rfind("[", 0) == 0 || l == "Initializing USB PD")
            pd.push_back(l);
    }
    EXPECT_EQ(pd, (std::vector<std::string>{
                      "Initializing USB PD", "USB PD Mode: 5.000V 3.000A",
                      "PD Capabilities: 0 (default 3.000A)", "USB PD Mode: 5.000V 3.000A",
                      "PD Capabilities: 2 (default 3.000A)", "[1] fixed 5.000V 3.000A",
                      "[2] fixed 9.000V 2.000A", "USB PD Mode: 9.000V 2.000A",
                      "PD Capabilities: 2 (default 3.000A)", "[1] fixed 5.000V 3.000A",
                      "[2] fixed 9.000V 2.000A"}))
        << result.log;
    // Both times are in nanoseconds, hence the division by 1e6 below. The last contract is the 9 V
    // one, as checked above.
    auto figure = rig.source->contracts().back().first - rig.source->attached_at();
    // What the source's timing allows once the sink starts (first tick after a
    // healthy charge phase, at most 1 s): its Hard Reset and the recovery
    // (tPSHardReset 35 ms + tSrcRecover 1 s + tSrcTurnOn 275 ms), the first
    // capabilities (tFirstSourceCap 250 ms), and two request/transition rounds
    // (tSenderResponse 30 ms + tSrcTransition 35 ms + tSrcReady 285 ms each).
    const double allowed_ms = 1000 + 35 + 1000 + 275 + 250 + 2 * (30 + 35 + 285);
    std::printf(
        "[ figure ] attach to 9 V contract: %.1f ms of device time; PD timing allows up to %.0f ms "
        "(%.2fx)\n",
        double(figure) / 1e6, allowed_ms, double(figure) / 1e6 / allowed_ms);
    // The allowance adds up to 3260 ms. With the cable attached at 500 ms the latest permitted
    // contract falls at 3760 ms, well inside the 6000 ms run.
    EXPECT_LT(double(figure) / 1e6, allowed_ms);
}

TEST(PowerServiceTest, DiscardedTransmissionTimesOutInsteadOfBlockingTheSink) {
    Rig rig;
    rig.usb = pd_source("pd:5V3A,9V2A");
    // The sink sends GoodCRC (capabilities), Request, GoodCRC (Accept), then
    // GoodCRC for PS_RDY: that one and both its retries are lost, so nothing
    // frees the transmitter before the 9 V request.
    rig.discard_first = 4;
    rig.discard_count = 3;
    bool ready = false;
    auto result = rig.run(6000, [&](Power* power) {
        kelo_delay_ms(4000);
        ready = power_is_battery_ready(power);  // the service still answers
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    // Shows that the loss really hit pd_send() while it waited for the transmitter. The 9 V
    // contract below then shows that the request went out after the time-out.
    EXPECT_TRUE(contains(lines(result.log, "UsbPD"), "Tx timeout")) << result.log;
    EXPECT_TRUE(ready);
    EXPECT_EQ(rig.source->contract_mv(), 9000u) << result.log;
}

TEST(PowerServiceTest, SourceWithoutGoodCrcEndsInFallbackWithTheTypeCCurrent) {
    Rig rig;
    rig.usb = pd_source("pd:5V1.5A,9V2A");
    rig.usb.never_good_crc = true;
    auto result = rig.run(12000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    auto pd = lines(result.log, "UsbPD");
    // The driver tolerates two hard resets and gives up on the third, so three are logged before
    // the fallback.
    EXPECT_EQ(std::count(pd.begin(), pd.end(), "HRST"), 3) << result.log;
    EXPECT_TRUE(contains(pd, "Fallback to passive mode")) << result.log;
    EXPECT_EQ(rig.source->contract_mv(), 0u);
    // With no contract, the limit comes from the current advertised on the CC line, here 1.5 A.
    EXPECT_EQ(rig.charger->input_current_limit_ma(), 1500);
    EXPECT_TRUE(contains(lines(result.log, "Power"), "USB PD Mode: 5.000V 1.500A"));
}

TEST(PowerServiceTest, SourceThatHardResetsEveryContractEndsInFallback) {
    Rig rig;
    rig.usb = pd_source("pd:5V3A,9V2A");
    rig.usb.hard_reset_every_contract = true;
    auto result = rig.run(15000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    auto pd = lines(result.log, "UsbPD");
    EXPECT_TRUE(contains(pd, "Fallback to passive mode")) << result.log;
    // The driver does not clear its reset count when a contract succeeds. That is why resets
    // spread over several contracts still add up to the fallback.
    EXPECT_GE(rig.source->hard_resets_sent(), 3u);
    EXPECT_EQ(rig.charger->input_current_limit_ma(), 3000);
}

TEST(PowerServiceTest, BothCcLinesMeanNoLine) {
    Rig rig;
    rig.usb = pd_source("pd:5V3A,9V2A");
    rig.usb.cc_both = true;
    auto result = rig.run(5000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    // A source is recognised on exactly one CC line. With both active the driver picks none, sends
    // no request and reports the 500 mA USB default.
    EXPECT_EQ(rig.source->requests(), 0u);
    EXPECT_EQ(rig.charger->input_current_limit_ma(), 500);
    EXPECT_TRUE(contains(lines(result.log, "Power"), "USB PD Mode: 5.000V 0.500A")) << result.log;
}

TEST(PowerServiceTest, FlippedCableNegotiatesOnCc2WithPps) {
    Rig rig;
    rig.usb = pd_source("pd:5V3A,pps3.3-11V3A");
    rig.usb.flipped = true;
    auto result = rig.run(6000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    // 9 V lies inside the 3.3 to 11 V range and no fixed 9 V is offered, so the contract has to be
    // a PPS one, negotiated over the second CC line.
    EXPECT_EQ(rig.source->contract_mv(), 9000u) << result.log;
    EXPECT_TRUE(rig.source->contract_pps());
    EXPECT_EQ(rig.source->contract_ma(), 3000u);
}

TEST(PowerServiceTest, PpsContractIsKeptAliveBeyondTheSourceTimeout) {
    Rig rig;
    rig.usb = pd_source("pd:5V3A,pps3.3-11V3A");
    auto result = rig.run(40000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_EQ(rig.source->hard_resets_sent(), 0u) << result.log;  // tPPSTimeout never expired
    EXPECT_EQ(rig.source->contract_mv(), 9000u);
    // Two requests are the 5 V and 9 V negotiation, so a count of four proves at least two
    // refreshes.
    EXPECT_GE(rig.source->requests(), 4u);  // 5 V, 9 V, then every 10 s
}

TEST(PowerServiceTest, BatteryBelowCriticalIsReportedWithinTwoSeconds) {
    Rig rig;
    rig.battery_config.charge_percent = 1.5;  // about 3.1 V open circuit, below 3.1 V under load
    auto result = rig.run(2000);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    auto it = std::find(rig.events.begin(), rig.events.end(), PowerEventBatteryCriticalStart);
    ASSERT_NE(it, rig.events.end()) << result.log;
    // The iterator's distance from the start is the index of the matching time stamp in event_ms.
    EXPECT_LE(rig.event_ms[it - rig.events.begin()], 2000u);
    EXPECT_TRUE(
        contains(lines(result.log, "Power"), "Battery state transition: Normal -> Critical"));
}

TEST(PowerServiceTest, PlugInRaisesTheInterruptAndConnectionEvent) {
    Rig rig;
    rig.usb = pd_source("typec:1.5A");
    rig.usb.attach_at = 1500 * sim::kMillisecond;
    // Both start at the opposite of the expected value, so a body that never ran cannot pass the
    // test.
    bool before = true, after = false;
    auto result = rig.run(4000, [&](Power* power) {
        before = power_is_usb_connected(power);
        // Sleeping 2500 ms puts the second reading at least 1000 ms after the attach at 1500 ms.
        kelo_delay_ms(2500);
        after = power_is_usb_connected(power);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    EXPECT_NE(std::find(rig.events.begin(), rig.events.end(), PowerEventUsbConnectionStateUpdate),
              rig.events.end());
    auto power = lines(result.log, "Power");
    EXPECT_TRUE(contains(power, "\tVbus present")) << result.log;
}

TEST(PowerServiceTest, ChargerThatStopsAnsweringIsFatal) {
    Rig rig;
    // Enough reads are allowed for the charger to be found at first; losing it afterwards must end
    // in a failed kelo_check, unlike a charger that is missing from the start.
    rig.charger_config.stop_after_reads = 12;
    auto result = rig.run(5000);
    EXPECT_EQ(result.outcome, sim::Outcome::Crashed);
    EXPECT_NE(hal_test::crash_line(result).find("kelo_check failed"), std::string::npos)
        << result.log;
}

TEST(PowerServiceTest, AbsentChargerIsOnlyLoggedAtStart) {
    Rig rig;
    rig.charger_config.absent = true;
    // Starts as true, so the false expected below can only come from the service's answer.
    bool ready = true;
    auto result = rig.run(500, [&](Power* power) { ready = power_is_battery_ready(power); });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail;
    EXPECT_TRUE(contains(lines(result.log, "Power"), "Charger is absent"));
    EXPECT_FALSE(ready);
}

}  // namespace
