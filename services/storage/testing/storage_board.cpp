/*
 * Boots a simulated board for one test body and builds the card images such runs need. run() sets
 * up the models and the card, then hands entry() to the simulated CPU; entry() starts the Init
 * thread, which starts the optional service and the test thread, and the test thread ends the run
 * when the body returns. The simulated side reaches its configuration, body and log through
 * variables at namespace scope, so runs must not overlap. The image helpers work apart from this,
 * on the host, through shell tools.
 */
#include "storage_board.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "image_board.h"
#include "kelo/check.h"
#include "kelo/kelo.h"
#include "kelo/log.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "kelo_hal.h"
#include "kelo_hal_sdmmc.h"
#include "sim/cpu.h"
#include "sim/models/flash.h"
#include "sim/models/gpio.h"
#include "sim/models/system.h"
#include "sim/test_support.h"
#include "storage_i.h"

namespace storage_test {
namespace {

// Set by run() for the simulated threads. The body and config pointers refer to run()'s arguments,
// which stay alive until cpu_run has torn down all contexts.
std::string captured;
const std::function<void(Storage*)>* current_body;
const BoardConfig* current_config;
std::shared_ptr<sim::Card> current_card;

void capture(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

int32_t test_thread(void*) {
    Storage* storage = nullptr;
    if (current_config->service)
        storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    (*current_body)(storage);
    // A body that returns shows up as Outcome::Reset, so a test can tell it from a fault or the
    // time limit. The run ends here and no value is returned.
    sim::end_run(sim::Outcome::Reset, "test done");
}

// The "Init" thread: the hardware set-up the card needs, then the threads.
int32_t init_thread(void*) {
    kelo_hal_clock_init();
    kelo_hal_rtc_init();
    kelo_hal_interrupt_init();
    // The clock, RTC and interrupt set-up comes first, and the threads that may use the card start
    // only after this call.
    kelo_hal_sdmmc_init(false);
    if (current_config->service) {
        KeloThread* srv = kelo_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
        kelo_thread_set_appid(srv, "storage");
        kelo_thread_start(srv);
    }
    KeloThread* test = kelo_thread_alloc_ex("Test", 8192, test_thread, nullptr);
    kelo_thread_set_appid(test, "storage_test");
    kelo_thread_start(test);
    kelo_background();
}

void entry() {
    SystemInit();
    kelo_init();
    // Registered before any thread starts, so log output from the whole start-up lands in
    // RunResult::log.
    kelo_log_add_handler({capture, nullptr});
    kelo_hal_cortex_init_early();
    kelo_hal_clock_init_early();
    kelo_hal_bus_init_early();
    kelo_hal_rtc_init_early();
    KeloThread* init = kelo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kelo_thread_set_priority(init, KeloThreadPriorityInit);
    kelo_thread_start(init);
    kelo_run();
    // Reached only if the scheduler returns, which ends the run as a crash instead of letting
    // entry() fall through.
    kelo_crash("Kernel is Dead");
}

}  // namespace

sim::Card* card() {
    // A borrowed pointer: run() drops its reference at the end, so it must not be kept past the
    // run.
    return current_card.get();
}

RunResult run(const BoardConfig& config, const std::function<void(Storage*)>& body) {
    sim::reset_for_test();
    captured.clear();
    current_body = &body;
    current_config = &config;
    sim::SystemModel system;
    sim::GpioModel gpio;
    sim::FlashModel flash;
    sim::SdmmcModel sdmmc;
    current_card.reset();
    if (config.kind != CardKind::None) {
        auto image = std::make_shared<sim::CardImage>(config.image);
        // The image is edited before a card is built on it, so the card starts with the prepared
        // contents.
        if (config.prepare)
            config.prepare(*image);
        if (config.kind == CardKind::Sd) {
            current_card = std::make_shared<sim::SdCard>(image);
        } else {
            current_card = std::make_shared<sim::EmmcCard>(image);
        }
        current_card->faults() = config.faults;
        sdmmc.insert(current_card);
    }
    if (config.models)
        config.models();
    image_board::install_with_hardware_layer();
    sim::RunOptions options;
    // The limit is device time, not host time: the default 3600000 ms is one simulated hour. A
    // limit of 0 switches it off.
    options.time_limit = config.time_limit_ms * sim::kMillisecond;
    RunResult result;
    result.outcome = sim::cpu_run(entry, options);
    result.detail = sim::outcome_detail();
    result.log = captured;
    result.end_time = sim::now();
    // The controller model is local to this function, so its counters are copied out before it
    // goes.
    result.bytes_moved = sdmmc.bytes_moved();
    result.data_clock_hz = sdmmc.data_clock_hz();
    // Saves what the firmware left on the card, whatever the outcome of the run.
    if (!config.save_card.empty() && current_card)
        current_card->image().save(config.save_card);
    current_card.reset();
    return result;
}

std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::array<char, 4096> buf;
    size_t n;
    // Output is read to its end before pclose, since a command blocked on a full pipe would never
    // exit.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int rc = pclose(p);
    if (rc != 0)
        throw std::runtime_error(command + " failed:\n" + out);
    return out;
}

std::string temp_path(const std::string& name) {
    // The folder and its images go when the test binary ends.
    struct TempDir {
        // The process id keeps test binaries running at the same time apart. Within one process
        // the same name gives the same path again.
        std::string path =
            std::filesystem::temp_directory_path() / ("storage_test." + std::to_string(getpid()));
        TempDir() { std::filesystem::create_directories(path); }
        ~TempDir() { std::filesystem::remove_all(path); }
    };
    static TempDir dir;
    return dir.path + "/" + name;
}

namespace {

std::string mkfs(Fs fs, const std::string& file) {
    switch (fs) {
        case Fs::Exfat:
            return "mkfs.exfat " + file + " >/dev/null";
        case Fs::Fat32:
            // One sector per cluster keeps small partitions valid as FAT32, which needs at least
            // 65525 clusters: 129024 sectors give well over 120000, but at 8 sectors per cluster
            // only about 16000.
            return "mkfs.fat -F 32 -s 1 " + file + " >/dev/null";
        case Fs::None:
            break;
    }
    return "true";
}

// Formats a partition in a file of its own and copies it into the image.
void format_into(const std::string& image, uint64_t start, uint64_t sectors, Fs fs) {
    if (fs == Fs::None)
        return;
    std::string part = image + ".part";
    shell("rm -f " + part + " && truncate -s " + std::to_string(sectors * 512) + " " + part);
    shell(mkfs(fs, part));
    // Start and size are in sectors, the copy works in bytes: sector 2048 becomes offset 1048576.
    sim::copy_file_range_sparse(part, 0, sectors * 512, image, start * 512);
    shell("rm -f " + part);
}

}  // namespace

void make_card(const std::string& path, const CardLayout& layout) {
    shell("rm -f " + path + " && truncate -s " + std::to_string(layout.total_mib) + "M " + path);
    // With the default layout partition 2 starts at 2048 + 524288 = 526336. Its script line has no
    // size, so sfdisk gives it the rest of the card.
    uint64_t p2 = 2048 + layout.backup_sectors;
    shell("printf 'label: dos\nstart=2048, size=" + std::to_string(layout.backup_sectors) +
          ", type=7\nstart=" + std::to_string(p2) + ", type=7\n' | sfdisk -q " + path);
    format_into(path, 2048, layout.backup_sectors, layout.backup);
    // For 320 MiB this is 655360 - 526336 = 129024 sectors. The subtraction is unsigned, so
    // total_mib has to reach beyond p2.
    format_into(path, p2, layout.total_mib * 2048 - p2, layout.main);
}

Partition partition(const std::string& image, int n) {
    std::string out = shell("sfdisk -d " + image);
    // Matches the dump line of this partition, such as "card.img1 : start= 2048, size= 524288";
    // stoull skips the blanks and stops at the comma.
    std::string key = image + std::to_string(n) + " : start=";
    size_t at = out.find(key);
    if (at == std::string::npos)
        throw std::runtime_error("no partition " + std::to_string(n) + " in\n" + out);
    uint64_t start = std::stoull(out.substr(at + key.size()));
    // Searching from the matched line on keeps an earlier partition's size from being picked up.
    size_t sz = out.find("size=", at);
    uint64_t size = std::stoull(out.substr(sz + 5));
    return {start * 512, size * 512};
}

std::string extract_partition(const std::string& image, int n) {
    Partition p = partition(image, n);
    std::string out = image + ".p" + std::to_string(n);
    // Removes the result of an earlier call, so none of its bytes can remain in the new file.
    shell("rm -f " + out);
    sim::copy_file_range_sparse(image, p.offset, p.size, out, 0);
    return out;
}

std::string mtools_image(const std::string& image, int n) {
    // For a partition starting at sector 2048 this gives "card.img@@1048576"; mtools then works
    // inside the whole image without a separate copy.
    return image + "@@" + std::to_string(partition(image, n).offset);
}

}  // namespace storage_test
