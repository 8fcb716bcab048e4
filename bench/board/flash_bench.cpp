// Internal flash: erase, program and read back 1 MiB through the hardware
// layer on the controller model. Prints the device time next to the minimum
// the same datasheet figures allow (every page erased once, every byte written
// in bursts, nothing else), and how much device time one host second covers.
//
// flash_bench [--quick]: --quick writes 64 KiB (the CI smoke run).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hal_test.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_flash.h"
#include "mmio/mmio.h"
#include "sim/time.h"

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t bytes = quick ? 64 * 1024 : 1024 * 1024;
    const uint32_t pages = bytes / 8192;
    std::vector<uint8_t> image(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 13));

    sim::Nanoseconds device = 0;
    bool equal = true;
    auto host_start = std::chrono::steady_clock::now();
    auto result = hal_test::run_in_thread(
        [&] {
            kelo_hal_clock_init();
            sim::Nanoseconds start = sim::now();
            for (uint32_t page = 0; page < pages; ++page) {
                kelo_hal_flash_program_page(static_cast<uint16_t>(16 + page),
                                            image.data() + page * 8192, 8192);
            }
            for (uint32_t off = 0; off < bytes && equal; off += 4) {
                uint32_t word;
                std::memcpy(&word, image.data() + off, 4);
                equal = mmio_read32(0x08000000 + 16 * 8192 + off) == word;
            }
            device = sim::now() - start;
        },
        hal_test::RunConfig{});
    double host =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    if (result.outcome != sim::Outcome::Reset || !equal) {
        std::fprintf(stderr, "flash_bench: run failed (%s) or read-back differs\n%s\n",
                     result.detail.c_str(), result.log.c_str());
        return 1;
    }
    sim::FlashTimings t;
    sim::Nanoseconds minimum = pages * (t.page_erase + (8192 / 128) * t.burst);
    std::printf("flash: %u KiB erased, programmed and read back\n", bytes / 1024);
    std::printf("  device time             %10.3f ms\n", device / 1e6);
    std::printf(
        "  datasheet minimum       %10.3f ms (erase %.1f ms + 64 bursts of %.0f us per page)\n",
        minimum / 1e6, t.page_erase / 1e6, t.burst / 1e3);
    std::printf("  device / minimum        %10.4f\n", static_cast<double>(device) / minimum);
    std::printf("  device s per host s     %10.2f (host %.3f s)\n", device / 1e9 / host, host);
    return 0;
}
