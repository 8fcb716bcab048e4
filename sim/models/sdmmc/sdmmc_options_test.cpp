// The card slot's command-line options and faults as the front end applies them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "mmio/mmio.h"
#include "sim/models/sdmmc_regs.h"
#include "sim/options.h"
#include "sim/test_support.h"

namespace sim {
namespace {

// Each row is a fault kind with an argument string that apply() has to refuse with
// std::invalid_argument. Among them are an empty list, a non-number, a negative block, a key
// without a value, an argument for a kind that takes none and a key given twice.
TEST(SdmmcOptions, BadValuesAreUsageErrors) {
    struct {
        const char* kind;
        const char* args;
    } bad[] = {{"card-read", ""},
               {"card-read", "block=x"},
               {"card-read", "blocks=1"},
               {"card-write", "block=-1"},
               {"card-busy", "ms="},
               {"no-card", "x"},
               {"card-fail-after", "ops=1,ops=2"},
               {"card-cut-after-writes", "ops=3"}};
    // The streamed text names the failing row, for example "card-read:block=x", because all rows
    // share one assertion.
    for (const auto& c : bad)
        EXPECT_THROW(registered_fault_kind(c.kind).apply(c.args), std::invalid_argument)
            << c.kind << ":" << c.args;
    EXPECT_THROW(registered_option("--card-type").apply("mmc"), std::invalid_argument);
}

TEST(SdmmcOptions, SetUpMapsTheSlotAndTheOutputIsTheCardAfterTheRun) {
    reset_for_test();
    // The process id keeps test processes running at the same time out of each other's directory.
    std::string dir =
        std::filesystem::temp_directory_path() / ("sdmmc_options." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string in = dir + "/in.img";
    { std::ofstream(in, std::ios::binary).write(std::string(2 << 20, '\0').data(), 2 << 20); }
    registered_option("--card").apply(in);
    registered_fault_kind("card-read").apply("block=7");
    // Setup steps are picked by name, and the option and the fault must be applied before this one
    // runs.
    for (const SetupStep& s : registered_setup_steps())
        if (s.name == "sdmmc")
            s.run();
    // The controller answers at its address.
    EXPECT_EQ(mmio_read32(sdmmc::SDMMC1_BASE + sdmmc::POWER), 0u);
    for (const OutputWriter& w : registered_output_writers())
        if (w.name == "card.img")
            w.write(dir);
    // file_size() throws when the file is absent, so this also catches a writer that never ran.
    EXPECT_EQ(std::filesystem::file_size(dir + "/card.img"), 2u << 20);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sim
