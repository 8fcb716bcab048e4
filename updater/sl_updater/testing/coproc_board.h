// The co-processor update on the simulated board, for tests and benchmarks:
// the microcontroller's models, the card with the image "/ext/image.rps", the
// storage service, the co-processor model on USART2, and a thread
// "UpdateWorker" running SlUpdater attempts. Each scenario boots in a process
// of its own (the hardware layer and runtime keep per-boot statics).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/models/si917.h"
#include "sim/run.h"

namespace coproc_test {

using Bytes = std::vector<uint8_t>;
using sim::si917::ImageKind;
using sim::si917::Si917;
using sim::si917::Si917Config;

// 40000 random bytes.
Bytes default_image();

struct Scenario {
    Bytes image = default_image();
    Si917Config chip;
    bool nwp = true;
    const char* path = "/ext/image.rps";
    int attempts = 3;
    uint8_t first_throttle = 0;  // baud throttle of the first attempt
    uint8_t install_timeout = 15;
    bool probe = false;
    // Instead of bare attempts: the update task's stage function for the
    // images named (the network-processor image first, as the worker does).
    bool task_nwp = false;
    bool task_app = false;
};

struct Result {
    std::vector<bool> attempts;
    std::string log;
    sim::Outcome outcome;
    std::map<std::pair<ImageKind, int>, sim::si917::ReceivedImage> images;
    Si917::Mode final_mode;
    uint32_t sessions;
    std::vector<std::pair<int, int>> progress;  // (phase, percentage)
    std::string version;
    // Stage function results, and every (stage, stage progress) the task
    // reported, consecutive repeats dropped.
    std::vector<bool> stages;
    std::vector<std::pair<int, int>> task_progress;
};

// Runs attempts at throttles first_throttle, +1, ... until one succeeds.
Result run(const Scenario& scenario);

}  // namespace coproc_test
