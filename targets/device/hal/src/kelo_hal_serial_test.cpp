#include "kelo_hal_serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal_test.h"
#include "kelo/kelo.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_serial_control.h"
#include "mmio/mmio.h"
#include "sim/log_port.h"
#include "sim/models/usart.h"
#include "sim/time.h"

namespace {

using hal_test::run_in_thread;

// Stands at the far end of the line and keeps three parallel vectors: entry i of each describes
// the same byte, with its simulated arrival time and the rate it was sent at.
struct Recorder : sim::UsartPeer {
    std::vector<uint8_t> bytes;
    std::vector<sim::Nanoseconds> times;
    std::vector<uint32_t> rates;
    void on_byte(uint8_t byte, uint32_t baud) override {
        bytes.push_back(byte);
        times.push_back(sim::now());
        rates.push_back(baud);
    }
};

// What the receive callback saw, in interrupt context.
struct Received {
    std::string bytes;
    // Flags are ORed together over several callbacks, so a test has to clear the record between
    // steps to tell their events apart.
    uint32_t events = 0;
};
// Shared between the interrupt callback and the test body. The body copies it out and resets it
// after each step, once a delay has let the bytes arrive.
Received received;

void rx_callback(KeloHalSerialHandle* handle, uint32_t events, void*) {
    received.events |= events;
    while (kelo_hal_serial_rx_available(handle))
        received.bytes.push_back(static_cast<char>(kelo_hal_serial_rx(handle)));
}

// Acquire only reserves the port, so the init here is what makes it usable. The control thread
// must already be running, and the port must be free, or the handle would be null.
KeloHalSerialHandle* open_usart2(uint32_t baud) {
    KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
    kelo_hal_serial_init(h, baud);
    return h;
}

hal_test::RunConfig with_control() {
    hal_test::RunConfig config;
    // Clears what an earlier test left in the global record before the new run starts.
    config.prepare = [](sim::Board&) { received = Received(); };
    return config;
}

TEST(SerialControlTest, AcquireTwiceGivesNullUntilReleased) {
    KeloHalSerialHandle *first = nullptr, *second = nullptr, *again = nullptr;
    bool busy_held = false, busy_after = true;
    auto result = run_in_thread([&] {
        kelo_hal_serial_control_init();
        first = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        second = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
        busy_held = kelo_hal_serial_control_is_busy(KeloHalSerialIdUsart2);
        // The port is switched on here so that the zero rate checked at the end shows the effect
        // of the release. The last acquire does not initialise it again.
        kelo_hal_serial_init(first, 115200);
        kelo_hal_serial_control_release(first);
        busy_after = kelo_hal_serial_control_is_busy(KeloHalSerialIdUsart2);
        again = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(busy_held);
    EXPECT_FALSE(busy_after);
    // Handles live in a fixed table indexed by port id, so the same port yields the same pointer.
    EXPECT_EQ(again, first);
    // Release deinitialised the port: its clock is off again.
    EXPECT_EQ(sim::usart_baud(sim::UsartId::Usart2), 0u);
}

// The log leaves through USART6; a client taking the port silences it and the
// release brings it back at the configured rate.
TEST(SerialControlTest, LogPortHandsOverAndComesBack) {
    uint32_t baud_while_logging = 0, baud_after = 0;
    auto result = run_in_thread([&] {
        kelo_hal_clock_init();
        kelo_hal_serial_control_init();
        kelo_hal_serial_control_set_logging_config(KeloHalSerialIdUsart6, 230400);
        // Can be read at once: the call returns only after the control thread has initialised the
        // port.
        baud_while_logging = sim::usart_baud(sim::UsartId::Usart6);
        kelo_log_print_format(KeloLogLevelInfo, "T", "before");
        // Gives the text time to leave the port before the next step takes it away from the log.
        kelo_delay_ms(20);
        KeloHalSerialHandle* h = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart6);
        // No handler feeds the port at this point, so this text is lost to it and is not sent
        // later, after the release.
        kelo_log_print_format(KeloLogLevelInfo, "T", "while held");
        kelo_delay_ms(20);
        kelo_hal_serial_control_release(h);
        kelo_log_print_format(KeloLogLevelInfo, "T", "after");
        kelo_delay_ms(20);
        baud_after = sim::usart_baud(sim::UsartId::Usart6);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    const std::string& port = sim::log_port_contents();
    EXPECT_NE(port.find("before"), std::string::npos) << port;
    EXPECT_EQ(port.find("while held"), std::string::npos) << port;
    EXPECT_NE(port.find("after"), std::string::npos) << port;
    EXPECT_NEAR(baud_while_logging, 230400, 230400 * 0.01);
    // The client did not initialise the port, so this rate can only come from the stored log
    // configuration.
    EXPECT_NEAR(baud_after, 230400, 230400 * 0.01);
}

TEST(SerialControlTest, LoggingConfigLimits) {
    struct Case {
        uint8_t id;
        uint32_t baud;
        bool crashes;
    };
    for (Case c :
         {Case{KeloHalSerialIdUsart6, 9599, true}, Case{KeloHalSerialIdUsart6, 4000001, true},
          Case{7, 115200, true}, Case{KeloHalSerialIdUsart6, 9600, false},
          Case{KeloHalSerialIdMax, 4000000, false}}) {
        auto result = run_in_thread([&] {
            kelo_hal_serial_control_init();
            kelo_hal_serial_control_set_logging_config(c.id, c.baud);
        });
        EXPECT_EQ(result.outcome, c.crashes ? sim::Outcome::Crashed : sim::Outcome::Reset)
            << int(c.id) << " @ " << c.baud;
    }
}

// Rates from BRR/PRESC/OVER8 as the model measures them and as the driver
// reads them back; the oversampling switch sits above 10 Mbit/s.
TEST(SerialTest, BaudRatesRoundTripThroughTheModel) {
    struct Case {
        uint32_t baud;
        bool over8;
    };
    const Case cases[] = {{9600, false},     {115200, false},  {230400, false},  {921600, false},
                          {10000000, false}, {10000001, true}, {20000000, true}, {10, false}};
    std::vector<uint32_t> model_rates, driver_rates;
    std::vector<bool> over8;
    hal_test::RunConfig config = with_control();
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            kelo_hal_serial_control_init();
            KeloHalSerialHandle* h = open_usart2(115200);
            for (const Case& c : cases) {
                kelo_hal_serial_set_baud_rate(h, c.baud);
                model_rates.push_back(sim::usart_baud(sim::UsartId::Usart2));
                driver_rates.push_back(kelo_hal_serial_get_baud_rate(h));
                over8.push_back(mmio_read32(0x40004400) & (1u << 15));
            }
        },
        config);
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NEAR(model_rates[i], cases[i].baud, cases[i].baud * 0.02) << cases[i].baud;
        EXPECT_NEAR(driver_rates[i], cases[i].baud, cases[i].baud * 0.02) << cases[i].baud;
        EXPECT_EQ(over8[i], cases[i].over8) << cases[i].baud;
    }
}

// The rate registers only take writes with the port off: a change on a
// running port waits for the byte in flight, which leaves at the old rate.
TEST(SerialTest, BaudChangeOnARunningPortKeepsTheByteInFlight) {
    Recorder peer;
    uint32_t after = 0;
    auto result = run_in_thread([&] {
        kelo_hal_clock_init();
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h = open_usart2(115200);
        sim::usart_attach_peer(sim::UsartId::Usart2, &peer);
        const uint8_t choice = '4';
        // Returns once the byte is in the FIFO, not when it has left, so the rate change below
        // meets a byte still being sent.
        kelo_hal_serial_tx(h, &choice, 1, KeloWaitForever);
        kelo_hal_serial_set_baud_rate(h, 921600);
        after = sim::usart_baud(sim::UsartId::Usart2);
        kelo_hal_serial_tx(h, &choice, 1, KeloWaitForever);
        kelo_delay_ms(2);
        // The peer is a local of this test, so the model must let go of it before it is destroyed.
        sim::usart_attach_peer(sim::UsartId::Usart2, nullptr);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_NEAR(after, 921600, 921600 * 0.01);
    // Two entries show that the byte in flight was neither lost nor repeated by the change.
    ASSERT_EQ(peer.rates.size(), 2u);
    EXPECT_NEAR(peer.rates[0], 115200, 115200 * 0.01);
    EXPECT_NEAR(peer.rates[1], 921600, 921600 * 0.01);
    EXPECT_EQ(peer.bytes, std::vector<uint8_t>({'4', '4'}));
}

TEST(SerialTest, UnsupportedRatesAreFatal) {
    // One below and one above the range that the round trip test accepts, 10 to 20000000. The port
    // opens at a valid rate first, so the crash comes from the change.
    for (uint32_t baud : {9u, 20000001u}) {
        auto result = run_in_thread([&] {
            kelo_hal_serial_control_init();
            kelo_hal_serial_set_baud_rate(open_usart2(115200), baud);
        });
        EXPECT_EQ(result.outcome, sim::Outcome::Crashed) << baud;
    }
}

// Bytes leave in order, one every ten bit times, and the call returns once
// they are in the FIFO; a zero timeout writes nothing.
TEST(SerialTest, TransmitTimingAndTimeouts) {
    Recorder peer;
    // none starts at 1 so that the expected 0 has to come from the driver.
    size_t full = 0, none = 1;
    sim::Nanoseconds returned_at = 0, start = 0;
    auto result = run_in_thread([&] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h = open_usart2(115200);
        sim::usart_attach_peer(sim::UsartId::Usart2, &peer);
        const uint8_t zero[1] = {0};
        none = kelo_hal_serial_tx(h, zero, 1, 0);
        const uint8_t msg[] = "hello, co-processor";
        start = sim::now();
        // The size leaves out the terminating zero of the string: 20 bytes in the array, 19 sent.
        full = kelo_hal_serial_tx(h, msg, sizeof msg - 1, KeloWaitForever);
        returned_at = sim::now();
        // Nineteen bytes take about 1.65 ms at this rate, so all have reached the peer before it
        // is detached.
        kelo_delay_ms(5);
        sim::usart_attach_peer(sim::UsartId::Usart2, nullptr);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(full, 19u);
    EXPECT_EQ(std::string(peer.bytes.begin(), peer.bytes.end()), "hello, co-processor");
    ASSERT_EQ(peer.times.size(), 19u);
    // The FIFO takes 8 bytes at once; the call waits for room for the rest only.
    EXPECT_LT(returned_at - start, 19 * 87 * sim::kMicrosecond);
    // Ten bits per byte, a start bit, eight data bits and a stop bit, give about 86.8 microseconds
    // at 115200.
    sim::Nanoseconds byte_time = 10 * sim::kSecond / 115200;
    // The last two bytes are compared because they leave back to back from the FIFO, so their
    // spacing is the pure byte time.
    EXPECT_NEAR(static_cast<double>(peer.times[18] - peer.times[17]), byte_time, byte_time * 0.02);
}

// Receive through the interrupt callback, with the error events the handler
// reports: noise, framing (a sender 10% fast) and overrun.
TEST(SerialTest, ReceiveEventsFromTheLine) {
    Received data, noise, framing, overrun;
    auto result = run_in_thread(
        [&] {
            kelo_hal_serial_control_init();
            KeloHalSerialHandle* h = open_usart2(115200);
            kelo_hal_serial_set_callback(h, nullptr, rx_callback, nullptr);
            kelo_hal_serial_async_rx_start(h, true);
            const uint8_t text[] = "menu";
            sim::usart_peer_send(sim::UsartId::Usart2, text, 4, 115200);
            kelo_delay_ms(5);
            data = received;
            received = Received();

            sim::usart_set_rx_faults(sim::UsartId::Usart2, {0, 1});
            sim::usart_peer_send(sim::UsartId::Usart2, text, 1, 115200);
            kelo_delay_ms(5);
            noise = received;
            received = Received();
            sim::usart_set_rx_faults(sim::UsartId::Usart2, {});

            // A sender 10% slow: the stop-bit sample falls on a data bit.
            sim::usart_peer_send(sim::UsartId::Usart2, text, 1, 103680);
            kelo_delay_ms(5);
            framing = received;
            received = Received();

            // Twelve bytes while nobody drains the FIFO (eight entries).
            kelo_hal_serial_async_rx_stop(h);
            sim::usart_peer_send(sim::UsartId::Usart2,
                                 reinterpret_cast<const uint8_t*>("0123456789AB"), 12, 115200);
            kelo_delay_ms(5);
            kelo_hal_serial_async_rx_start(h, true);
            kelo_delay_ms(1);
            overrun = received;
        },
        with_control());
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_EQ(data.bytes, "menu");
    EXPECT_EQ(data.events, (uint32_t)KeloHalSerialRxEventData);
    EXPECT_TRUE(noise.events & KeloHalSerialRxEventNoiseError);
    EXPECT_NE(noise.bytes, "m");
    EXPECT_TRUE(framing.events & KeloHalSerialRxEventFrameError);
    EXPECT_TRUE(overrun.events & KeloHalSerialRxEventOverrunError);
    EXPECT_EQ(overrun.bytes, "01234567");
}

// The co-processor's way of changing rate: both sides switch, the driver arms
// the detection and the peer's 0x55 sets the divider.
TEST(SerialTest, AutomaticBaudRateDetection) {
    bool ok_good = false, ok_bad = true;
    uint32_t detected = 0;
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            kelo_hal_serial_control_init();
            KeloHalSerialHandle* h = open_usart2(115200);
            kelo_hal_serial_set_baud_rate(h, 921600);
            const uint8_t sync = 0x55;
            sim::schedule_in(2 * sim::kMillisecond,
                             [&] { sim::usart_peer_send(sim::UsartId::Usart2, &sync, 1, 912000); });
            ok_good =
                kelo_hal_serial_set_auto_baud_rate(h, KeloHalSerialAutoBaudRateMode0x55Frame, 100);
            detected = kelo_hal_serial_get_baud_rate(h);
            const uint8_t wrong = 0x00;
            sim::schedule_in(2 * sim::kMillisecond, [&] {
                sim::usart_peer_send(sim::UsartId::Usart2, &wrong, 1, 912000);
            });
            ok_bad =
                kelo_hal_serial_set_auto_baud_rate(h, KeloHalSerialAutoBaudRateMode0x55Frame, 100);
        },
        with_control());
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    EXPECT_TRUE(ok_good);
    EXPECT_NEAR(detected, 912000, 912000 * 0.01);
    EXPECT_FALSE(ok_bad);
}

TEST(SerialTest, FlowControlOnlyOnPortsWithRtsCts) {
    uint32_t cr3_usart2_before = 0, cr3_usart2_after = 0, cr3_usart1 = 0;
    auto result = run_in_thread([&] {
        kelo_hal_serial_control_init();
        KeloHalSerialHandle* h2 = open_usart2(115200);
        // Read before the request, so the check does not depend on which other bits the driver
        // sets in this register.
        cr3_usart2_before = mmio_read32(0x40004408);
        kelo_hal_serial_set_hw_flow_control(h2, KeloHalSerialHwFlowControlRtsCts);
        cr3_usart2_after = mmio_read32(0x40004408);
        KeloHalSerialHandle* h1 = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart1);
        kelo_hal_serial_init(h1, 115200);
        kelo_hal_serial_set_hw_flow_control(h1, KeloHalSerialHwFlowControlRtsCts);
        cr3_usart1 = mmio_read32(0x40013808);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    // On a port without these lines the request is ignored: the run goes on and the register stays
    // as it was.
    EXPECT_EQ(cr3_usart2_after, cr3_usart2_before);
    // Comparing with the full mask requires both bits; a plain truth test would pass with only one
    // of them set.
    EXPECT_EQ(cr3_usart1 & 0x300u, 0x300u);
}

}  // namespace
