// The service on the simulated board: messages, held frames, brightness, and
// what the LED matrix model shows. The storage service runs with an empty card
// slot (so the settings file is missing); the "power" record is this fixture's.
#include "front_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "front_display_scan.h"
#include "front_display_testing.h"
#include "hal_test.h"
#include "kelo/kernel.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "power_service.h"
#include "sim/models/led_matrix.h"
#include "sim/models/sdmmc.h"

extern "C" int32_t storage_srv(void* p);

namespace {

using front_display_testing::expected_grey;
using front_display_testing::kH;
using front_display_testing::kW;
bool battery_ready = true;

}  // namespace

// The power service's answer, as its record's owner would give it.
extern "C" bool power_is_battery_ready(Power* power) {
    EXPECT_NE(power, nullptr);
    return battery_ready;
}

namespace {

std::vector<uint8_t> solid(uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> f(kW * kH * 3);
    for (int i = 0; i < kW * kH; ++i) {
        f[3 * i] = b;
        f[3 * i + 1] = g;
        f[3 * i + 2] = r;
    }
    return f;
}

// True when every LED shows `frame` at `brightness`.
bool shows(const sim::MatrixPicture& p, const std::vector<uint8_t>& frame, int brightness) {
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            for (int colour = 0; colour < 3; ++colour) {
                if (p[y][x][colour] !=
                    expected_grey(frame[3 * (y * kW + x) + 2 - colour], brightness))
                    return false;
            }
        }
    }
    return true;
}

struct Fixture {
    std::unique_ptr<sim::LedMatrixModel> matrix;
    std::unique_ptr<sim::SdmmcModel> sdmmc;
    int power_record = 0;

    hal_test::RunResult run(const std::function<void(FrontDisplaySrv*)>& body) {
        hal_test::RunConfig config;
        config.init_full = true;
        config.prepare = [this](sim::Board&) {
            sdmmc = std::make_unique<sim::SdmmcModel>();
            matrix = std::make_unique<sim::LedMatrixModel>();
        };
        return hal_test::run_in_thread(
            [&] {
                kelo_thread_start(kelo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr));
                kelo_record_create(RECORD_POWER, &power_record);
                kelo_thread_start(
                    kelo_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
                body(static_cast<FrontDisplaySrv*>(kelo_record_open(RECORD_FRONT_DISPLAY)));
            },
            config);
    }
};

void send(FrontDisplaySrv* srv, FrontDisplayMessageType type, uint8_t value = 0) {
    FrontDisplayMessage m = {};
    m.api_lock = kelo_api_lock_alloc_locked();
    m.type = type;
    m.brightness = value;
    front_display_send(srv, &m);
}

TEST(FrontDisplayServiceTest, DrawsDuringATransferSendOnlyTheNewestAndBrightnessFollowsTheLight) {
    battery_ready = true;
    Fixture f;
    std::vector<uint8_t> a = solid(10, 200, 255), b = solid(50, 50, 50), c = solid(255, 0, 128);
    uint32_t loaded_before = 0, loaded_after = 0;
    bool showed_c = false, showed_c_dim = false, showed_c_light = false;
    auto result = f.run([&](FrontDisplaySrv* srv) {
        loaded_before = f.matrix->frames_loaded();
        front_display_draw(srv, a.data());  // starts a transfer
        front_display_draw(srv, b.data());  // both arrive while it runs
        front_display_draw(srv, c.data());
        kelo_delay_ms(20);
        loaded_after = f.matrix->frames_loaded();
        showed_c = shows(f.matrix->picture(), c, 25);  // automatic, level 0
        send(srv, FrontDisplayMessageTypeLightSensor, 3);
        kelo_delay_ms(20);
        showed_c_dim = shows(f.matrix->picture(), c, 31);
        send(srv, FrontDisplayMessageTypeLightSensor, 200);
        kelo_delay_ms(20);
        showed_c_light = shows(f.matrix->picture(), c, 100);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_NE(result.log.find("Front Display Service started"), std::string::npos);
    EXPECT_EQ(loaded_after - loaded_before, 2u);  // a, then c once; never b
    EXPECT_TRUE(showed_c);
    EXPECT_TRUE(showed_c_dim);
    EXPECT_TRUE(showed_c_light);
}

// With the battery not ready the hardware is not started at allocation. The
// power line's own rising edge at start-up comes back as an On, which starts
// it; frames drawn meanwhile are kept and the newest is shown.
TEST(FrontDisplayServiceTest, FramesWaitForTheHardwareAndTheNewestIsShownAfterOn) {
    battery_ready = false;
    Fixture f;
    std::vector<uint8_t> a = solid(0, 255, 0), b = solid(255, 255, 255), c = solid(0, 0, 90);
    bool showed_b = false, dark_when_off = false, showed_c = false;
    uint32_t vsyncs_after_start = 0, loaded_when_off = 0, loaded_after_off = 0;
    auto result = f.run([&](FrontDisplaySrv* srv) {
        front_display_draw(srv, a.data());
        front_display_draw(srv, b.data());
        kelo_delay_ms(20);
        vsyncs_after_start = f.matrix->vsync_count();
        showed_b = shows(f.matrix->picture(), b, 25);
        send(srv, FrontDisplayMessageTypeOff);
        loaded_when_off = f.matrix->frames_loaded();
        front_display_draw(srv, c.data());
        send(srv, FrontDisplayMessageTypeOff);  // a second Off is harmless
        kelo_delay_ms(20);
        loaded_after_off = f.matrix->frames_loaded();
        dark_when_off = shows(f.matrix->picture(), solid(0, 0, 0), 25);
        send(srv, FrontDisplayMessageTypeOn);
        kelo_delay_ms(20);
        showed_c = shows(f.matrix->picture(), c, 25);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << result.log;
    EXPECT_EQ(vsyncs_after_start, 10u);
    EXPECT_TRUE(showed_b);
    EXPECT_EQ(loaded_after_off, loaded_when_off);  // nothing sent while off
    EXPECT_TRUE(dark_when_off);
    EXPECT_TRUE(showed_c);
    EXPECT_EQ(f.matrix->vsync_count(), 20u);  // a fresh warm-up after each On
}

TEST(FrontDisplayBrightnessTest, OverrideOrLightLevel) {
    const struct {
        int override_value;
        uint32_t level;
        uint8_t expected;
    } cases[] = {
        {255, 0, 25},     {255, 3, 31}, {255, 10, 100}, {255, 11, 100},
        {255, 1000, 100}, {40, 10, 40}, {0, 5, 0},      {100, 0, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(front_display_get_brightness(c.override_value, c.level), c.expected)
            << c.override_value << " " << c.level;
    }
}

}  // namespace
