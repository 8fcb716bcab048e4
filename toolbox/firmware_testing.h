// Runs a test body on the simulated CPU, where the runtime (heap, log,
// checks) works as on the device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "firmware_test.h"

namespace toolbox_test {

// The run's log; the body's gtest assertions report as usual.
inline std::string on_device(const std::function<void()>& body) {
    const kelo_test::RunResult result = kelo_test::run_in_thread(body);
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    return result.log;
}

}  // namespace toolbox_test
