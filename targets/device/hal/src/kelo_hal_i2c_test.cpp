#include "kelo_hal_i2c.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal_test.h"
#include "kelo/kelo.h"
#include "kelo_hal_clock.h"
#include "sim/models/i2c.h"
#include "sim/time.h"

namespace {

using hal_test::run_in_thread;

// A register-file chip: the first written byte selects the register, later
// bytes write it with auto-increment; reads continue from the selection.
struct RegisterChip : sim::I2cDevice {
    uint8_t regs[256] = {};
    uint8_t pointer = 0;
    // True from a write start until its first byte arrives, which marks that byte as the register
    // number.
    bool addressed = false;
    int reads = 0;
    // A read start leaves the pointer alone, so a read after a separate write continues at the
    // register that write selected.
    bool on_start(bool read) override {
        addressed = !read;
        return true;
    }
    bool on_write(uint8_t byte) override {
        if (addressed) {
            pointer = byte;
            addressed = false;
        } else {
            // The pointer is eight bits wide and wraps from 255 to 0, so the index stays inside
            // regs.
            regs[pointer++] = byte;
        }
        return true;
    }
    uint8_t on_read() override {
        reads++;
        return regs[pointer++];
    }
};

// The driver takes the address shifted left, 0xD6, while the simulated bus is given the plain
// 0x6B.
constexpr uint8_t kAddress = 0x6B << 1;

// The chip is captured by reference and attached by pointer, so it must outlive the run.
hal_test::RunConfig with_chip(RegisterChip& chip) {
    hal_test::RunConfig config;
    config.prepare = [&chip](sim::Board& b) { b.i2c().attach(0x6B, &chip); };
    return config;
}

TEST(I2cTest, RegisterWritesAndReads) {
    RegisterChip chip;
    uint8_t value = 0;
    bool ok8 = false, ok16 = false, okr = false;
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
            ok8 = kelo_hal_i2c_write_reg_8(&kelo_hal_i2c_handle_1, kAddress, 0x10, 0xA5, 10);
            ok16 = kelo_hal_i2c_write_reg_16(&kelo_hal_i2c_handle_1, kAddress, 0x20, 0x1234, 10);
            okr = kelo_hal_i2c_read_reg_8(&kelo_hal_i2c_handle_1, kAddress, 0x10, &value, 10);
            kelo_hal_i2c_release(&kelo_hal_i2c_handle_1);
        },
        with_chip(chip));
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_TRUE(ok8 && ok16 && okr);
    EXPECT_EQ(value, 0xA5);
    // The 16-bit write puts its high byte at the named register and its low byte at the next one.
    EXPECT_EQ(chip.regs[0x20], 0x12);
    EXPECT_EQ(chip.regs[0x21], 0x34);
}

// More than 255 bytes go out in reloaded chunks: 255 + 45.
TEST(I2cTest, ReadOf300BytesSpansTwoChunks) {
    RegisterChip chip;
    for (int i = 0; i < 256; ++i)
        chip.regs[i] = static_cast<uint8_t>(i ^ 0x5A);
    std::vector<uint8_t> data(300);
    bool ok = false;
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
            ok = kelo_hal_i2c_read_mem(&kelo_hal_i2c_handle_1, kAddress, 0, data.data(),
                                       data.size(), 100);
            kelo_hal_i2c_release(&kelo_hal_i2c_handle_1);
        },
        with_chip(chip));
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_TRUE(ok);
    EXPECT_EQ(chip.reads, 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(data[i], static_cast<uint8_t>((i % 256) ^ 0x5A)) << i;
}

// Every failure returns false, leaves the bus clean and stopped, and the next
// transfer to the chip works.
TEST(I2cTest, FailuresRecoverForTheNextTransfer) {
    struct Case {
        const char* name;
        std::function<void(sim::I2cModel&)> fault;
        uint8_t address;
        sim::Nanoseconds max_time;
    };
    const Case cases[] = {
        {"absent device (NACK)", nullptr, 0x50 << 1, sim::kMillisecond},
        {"bus error", [](sim::I2cModel& m) { m.inject_bus_error(); }, kAddress,
         21 * sim::kMillisecond},
        {"arbitration lost", [](sim::I2cModel& m) { m.inject_arbitration_loss(); }, kAddress,
         sim::kMillisecond},
        {"clock held low", [](sim::I2cModel& m) { m.set_scl_stuck(true); }, kAddress,
         21 * sim::kMillisecond},
    };
    for (const Case& c : cases) {
        RegisterChip chip;
        bool failed_ok = true, next_ok = false;
        uint8_t value = 0;
        sim::Nanoseconds took = 0;
        auto result = run_in_thread(
            [&] {
                kelo_hal_clock_init();
                kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
                if (c.fault)
                    c.fault(hal_test::board().i2c());
                sim::Nanoseconds start = sim::now();
                failed_ok =
                    kelo_hal_i2c_write_reg_8(&kelo_hal_i2c_handle_1, c.address, 0x01, 0x77, 20);
                took = sim::now() - start;
                hal_test::board().i2c().set_scl_stuck(false);
                next_ok =
                    kelo_hal_i2c_write_reg_8(&kelo_hal_i2c_handle_1, kAddress, 0x02, 0x66, 20) &&
                    kelo_hal_i2c_read_reg_8(&kelo_hal_i2c_handle_1, kAddress, 0x02, &value, 20);
                kelo_hal_i2c_release(&kelo_hal_i2c_handle_1);
            },
            with_chip(chip));
        ASSERT_EQ(result.outcome, sim::Outcome::Reset) << c.name << result.detail << result.log;
        EXPECT_FALSE(failed_ok) << c.name;
        EXPECT_LE(took, c.max_time) << c.name;
        EXPECT_TRUE(next_ok) << c.name;
        EXPECT_EQ(value, 0x66) << c.name;
    }
}

// A higher-priority thread busy for longer than the time-out in the middle of
// a transfer: the peripheral waits for the CPU (clock stretching), so the
// transfer goes on when the thread gets the CPU back instead of failing.
TEST(I2cTest, PreemptionLongerThanTheTimeOutIsNoFailure) {
    RegisterChip chip;
    for (int i = 0; i < 256; ++i)
        chip.regs[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> data(128);
    bool ok = false;
    auto result = run_in_thread(
        [&] {
            kelo_hal_clock_init();
            KeloThread* busy = hal_test::start_busy_thread();
            kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
            ok = kelo_hal_i2c_read_mem(&kelo_hal_i2c_handle_1, kAddress, 0, data.data(),
                                       data.size(), 20);
            kelo_hal_i2c_release(&kelo_hal_i2c_handle_1);
            kelo_thread_join(busy);
            kelo_thread_free(busy);
        },
        with_chip(chip));
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_TRUE(ok);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7)) << i;
}

TEST(I2cTest, BusOwnershipMisuseIsFatal) {
    auto twice = run_in_thread([] {
        kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
        // Same bus and same callback but another object: ownership goes by the handle's address,
        // so this release is fatal.
        KeloHalI2cBusHandle other = {&kelo_hal_i2c_bus_1, kelo_hal_i2c_handle_1.callback};
        kelo_hal_i2c_release(&other);
    });
    EXPECT_EQ(twice.outcome, sim::Outcome::Crashed);
    auto zero_timeout = run_in_thread([] {
        uint8_t b = 0;
        kelo_hal_i2c_acquire(&kelo_hal_i2c_handle_1);
        // The bus is properly acquired here, so the zero timeout is what stops the run.
        kelo_hal_i2c_tx(&kelo_hal_i2c_handle_1, kAddress, &b, 1, 0);
    });
    EXPECT_EQ(zero_timeout.outcome, sim::Outcome::Crashed);
}

}  // namespace
