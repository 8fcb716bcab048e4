// The image boots on the simulated board: from the reset entry through the
// hardware set-up to the six services, with the log on USART6.
#include <gtest/gtest.h>

#include <string>

#include "device_image.h"
#include "sim/cpu.h"
#include "sim/log_port.h"
#include "sim/models/battery.h"
#include "sim/models/board.h"
#include "sim/models/bq25798.h"
#include "sim/models/sdmmc.h"
#include "sim/test_support.h"

namespace {

TEST(Boot, ReachesStartupCompleteOnTheLogPort) {
    sim::reset_for_test();
    sim::Board board;
    sim::SdmmcModel card_slot;  // no card: the storage service copes
    sim::Battery battery;       // the power service needs its charger
    sim::Bq25798 charger(battery);
    board.i2c().attach(sim::Bq25798::kAddress, &charger);
    sim::RunOptions options;
    options.time_limit = 3 * sim::kSecond;
    sim::Outcome outcome = sim::cpu_run([] { Reset_Handler(); }, options);
    const std::string& log = sim::log_port_contents();
    EXPECT_EQ(outcome, sim::Outcome::TimeLimit) << sim::outcome_detail() << "\n" << log;
    const char* lines[] = {
        "[Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t",
        "[Vantrel] \x1b[0mBoot mode 0\r\n",
        "[SvcStartup] \x1b[0mStarting 6 services\r\n",
        "[Vantrel] \x1b[0mStartup complete\r\n",
    };
    size_t position = 0;
    for(const char* line : lines) {
        size_t found = log.find(line, position);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        position = found == std::string::npos ? position : found;
    }
    EXPECT_EQ(log.find("[CRASH]"), std::string::npos) << log;
}

}  // namespace
