// The boot-loader dialogue on the simulated board: the real serial port, GPIO
// and storage stack, the image on a card, and the co-processor model on
// USART2 with its faults.
#include "sl_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "coproc_board.h"

namespace {

using namespace coproc_test;

bool contains(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

size_t count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

Si917Config with_fault(const char* kind, const char* args) {
    Si917Config config;
    config.install_time = 500 * sim::kMillisecond;
    std::string error;
    EXPECT_TRUE(sim::si917::parse_fault(kind, args, &config, &error)) << error;
    return config;
}

TEST(SlUpdater, InstallsBothImageKindsAtTheFirstRate) {
    struct Case {
        bool nwp;
        ImageKind kind;
        int slot;
        const char* keys;
    } cases[] = {{true, ImageKind::Nwp, 0, "Image type set to: B"},
                 {false, ImageKind::M4, 1, "Image type set to: 4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Scenario s;
        s.nwp = c.nwp;
        s.chip.install_time = 2 * sim::kSecond;
        Result r = run(s);
        ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.log;
        ASSERT_EQ(r.attempts, std::vector<bool>{true}) << r.log;
        EXPECT_TRUE(contains(r.log, "BL baud rate set to 921600"));
        EXPECT_TRUE(contains(r.log, c.keys));
        EXPECT_TRUE(contains(r.log, "Kermit upload complete"));
        EXPECT_TRUE(contains(r.log, "Install success"));
        ASSERT_TRUE(r.images.count({c.kind, c.slot}));
        EXPECT_TRUE(r.images.at({c.kind, c.slot}).installed);
        EXPECT_EQ(r.images.at({c.kind, c.slot}).data, default_image());
        EXPECT_EQ(r.images.at({c.kind, c.slot}).baud, 921600u);
        EXPECT_EQ(r.final_mode, Si917::Mode::Application) << "left in normal mode";
        // Upload progress rises below 100, then the install phase starts at 0.
        int last_upload = -1;
        bool install_started = false;
        for (auto [phase, pct] : r.progress) {
            if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
                EXPECT_FALSE(install_started);
                EXPECT_GE(pct, last_upload);
                EXPECT_LT(pct, 100);
                last_upload = pct;
            } else if (!install_started) {
                EXPECT_EQ(pct, 0);
                install_started = true;
            }
        }
        EXPECT_GE(last_upload, 95);
        EXPECT_TRUE(install_started);
    }
}

// Each fault ends the attempt the way it should, the next attempt runs at the
// next rate and succeeds, and the co-processor is back in normal mode.
TEST(SlUpdater, FaultsFailOneAttemptAndTheNextSucceeds) {
    struct Case {
        const char* kind;
        const char* args;
        const char* log;
    } cases[] = {
        {"coproc-silent", ",sessions=1", "Watchdog expired"},
        {"coproc-refuse-baud", "921600,sessions=1", "Watchdog expired"},
        {"coproc-nak", "3,sessions=1", "Kermit error"},
        {"coproc-corrupt", "2,sessions=1", "Kermit error"},
        {"coproc-drop", "5000,sessions=1", "Kermit error"},
        {"coproc-install-fail", ",sessions=1", "Install failed"},
        {"coproc-install-stall", ",sessions=1", "Watchdog expired"},
        {"coproc-no-boot-loader", ",sessions=1", "Watchdog expired"},
        {"coproc-flood", ",sessions=1", "Receive buffer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Scenario s;
        s.chip = with_fault(c.kind, c.args);
        s.install_timeout = 5;
        Result r = run(s);
        ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.log;
        EXPECT_EQ(r.attempts, (std::vector<bool>{false, true})) << r.log;
        EXPECT_TRUE(contains(r.log, c.log)) << r.log;
        EXPECT_TRUE(contains(r.log, "BL baud rate set to 460800"));
        EXPECT_EQ(r.sessions, 2u);
        EXPECT_EQ(r.images.at({ImageKind::Nwp, 0}).data, default_image());
        EXPECT_EQ(r.images.at({ImageKind::Nwp, 0}).baud, 460800u);
        EXPECT_EQ(r.final_mode, Si917::Mode::Application);
    }
}

TEST(SlUpdater, ThirdAttemptRunsAt230400AndAllThreeCanFail) {
    Scenario s;
    s.chip = with_fault("coproc-install-fail", ",sessions=2");
    Result r = run(s);
    ASSERT_EQ(r.attempts, (std::vector<bool>{false, false, true})) << r.log;
    EXPECT_TRUE(contains(r.log, "UART Baud Rate speed request sent: 2"));
    EXPECT_TRUE(contains(r.log, "BL baud rate set to 230400"));
    EXPECT_EQ(r.images.at({ImageKind::Nwp, 0}).baud, 230400u);

    s.chip = with_fault("coproc-install-fail", "");
    r = run(s);
    EXPECT_EQ(r.attempts, (std::vector<bool>{false, false, false})) << r.log;
    EXPECT_EQ(count(r.log, "Install failed"), 3u);
    EXPECT_EQ(r.final_mode, Si917::Mode::Application);
}

TEST(SlUpdater, MissingImageFailsWithoutTouchingTheCoprocessor) {
    Scenario s;
    s.path = "/ext/missing.rps";
    s.attempts = 2;
    Result r = run(s);
    EXPECT_EQ(r.attempts, (std::vector<bool>{false, false}));
    EXPECT_EQ(count(r.log, "Failed to open firmware file"), 2u);
    EXPECT_EQ(r.sessions, 0u);
}

// The boot loader may install quietly for longer than the 3 s watchdog, or
// answer at once in the same chunk as the last acknowledgement.
TEST(SlUpdater, InstallVerdictQuietOrImmediate) {
    for (sim::Nanoseconds install : {8 * sim::kSecond, sim::Nanoseconds{0}}) {
        SCOPED_TRACE(install);
        Scenario s;
        s.chip.install_time = install;
        s.chip.answer_delay = 0;
        s.attempts = 1;
        Result r = run(s);
        EXPECT_EQ(r.attempts, std::vector<bool>{true}) << r.log;
    }
}

// Tick count at the start of the first log line holding `text`, or -1.
long tick_of(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    size_t line = log.rfind('\n', at);
    return std::strtol(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10);
}

// Without a verdict the install time-out starts after 3 s of silence, not at
// the end of the transfer, its share rises from there, and the attempt ends
// with the share back at 0.
TEST(SlUpdater, InstallTimeoutStartsAfterThreeSilentSeconds) {
    Scenario s;
    s.chip = with_fault("coproc-install-stall", "");
    s.install_timeout = 5;
    s.attempts = 1;
    Result r = run(s);
    ASSERT_EQ(r.attempts, std::vector<bool>{false}) << r.log;
    const long sent = tick_of(r.log, "Kermit upload complete");
    const long armed = tick_of(r.log, "Setting install timeout to 5 seconds");
    const long expired = tick_of(r.log, "Watchdog expired");
    ASSERT_GE(sent, 0) << r.log;
    EXPECT_GE(armed - sent, 3000);
    EXPECT_LT(armed - sent, 3200);
    EXPECT_GE(expired - armed, 5000);
    EXPECT_LT(expired - armed, 5200);
    std::vector<int> install;
    for (auto [phase, pct] : r.progress) {
        if (phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL)
            install.push_back(pct);
    }
    ASSERT_GE(install.size(), 3u);
    EXPECT_EQ(install.front(), 0);
    EXPECT_GE(*std::max_element(install.begin(), install.end()), 90);
    EXPECT_EQ(install.back(), 0);
}

// A leader answered late still leads on: the rate detection blocks the thread
// for longer than the watchdog's period, which restarts once it returns.
// (Slow on the host: the detection polls a cycle counter for 3 s of device time.)
TEST(SlUpdater, SlowLeaderAnswerDoesNotTripTheWatchdog) {
    Scenario s;
    s.chip = with_fault("coproc-slow-leader", "3200");
    s.attempts = 1;
    Result r = run(s);
    EXPECT_EQ(r.attempts, std::vector<bool>{true}) << r.log;
    EXPECT_TRUE(contains(r.log, "Baud rate auto set 9")) << r.log;
    EXPECT_FALSE(contains(r.log, "Watchdog expired"));
}

TEST(SlUpdater, ProbeReadsTheVersion) {
    Scenario s;
    s.probe = true;
    s.attempts = 1;
    Result r = run(s);
    EXPECT_EQ(r.attempts, std::vector<bool>{true}) << r.log;
    EXPECT_EQ(r.version.rfind("BootLoader Version 1.7.3.0", 0), 0u) << r.version;
    EXPECT_TRUE(contains(r.log, "Probe success"));
}

}  // namespace

namespace {

// The update task's stage function: each image kind enters its write stage,
// moves to its install stage when the transfer ends, and ends at 100; a
// package with both installs the network-processor image first.
TEST(UpdateTaskWrite917, StagesForEachPackage) {
    constexpr int kRadioWrite = 5, kRadioInstall = 6, kAppWrite = 7, kAppInstall = 8;
    struct Case {
        const char* name;
        bool nwp;
        bool app;
        std::vector<int> stages;  // stages entered, in order
    } cases[] = {
        {"radio image only", true, false, {kRadioWrite, kRadioInstall}},
        {"application image only", false, true, {kAppWrite, kAppInstall}},
        {"both", true, true, {kRadioWrite, kRadioInstall, kAppWrite, kAppInstall}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.task_nwp = c.nwp;
        s.task_app = c.app;
        Result r = run(s);
        ASSERT_EQ(r.outcome, sim::Outcome::Reset) << r.log;
        EXPECT_EQ(r.stages, std::vector<bool>(c.stages.size() / 2, true)) << r.log;
        std::vector<int> entered;
        for (auto [stage, pct] : r.task_progress) {
            if (entered.empty() || entered.back() != stage)
                entered.push_back(stage);
        }
        EXPECT_EQ(entered, c.stages);
        EXPECT_EQ(r.task_progress.back().second, 100);
        EXPECT_EQ(contains(r.log, "Starting 917 NWP update from: /ext/image.rps"), c.nwp);
        EXPECT_EQ(contains(r.log, "917 FW flashed"), c.app);
        EXPECT_EQ(r.images.size(), c.stages.size() / 2);
        for (const auto& [key, image] : r.images)
            EXPECT_EQ(image.data, default_image());
    }
}

TEST(UpdateTaskWrite917, ThreeFailedAttemptsFailTheStage) {
    Scenario s;
    s.task_nwp = true;
    s.task_app = true;
    s.chip = with_fault("coproc-nak", "1");
    Result r = run(s);
    EXPECT_EQ(r.stages, std::vector<bool>{false}) << "the application image is not tried";
    for (int i = 1; i <= 3; i++) {
        EXPECT_TRUE(contains(r.log, "Attempt " + std::to_string(i) +
                                        "/3 for 917 NWP update (baud_throttle_ratio: " +
                                        std::to_string(i - 1) + ")"));
        EXPECT_TRUE(contains(r.log, "917 NWP update attempt " + std::to_string(i) + " failed"));
    }
    EXPECT_TRUE(contains(r.log, "917 NWP update failed after all retries"));
    EXPECT_EQ(r.task_progress.back().first, 5) << "still in the radio write stage";
    EXPECT_EQ(r.final_mode, Si917::Mode::Application);
}

}  // namespace
