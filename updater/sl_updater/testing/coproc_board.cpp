/*
 * Runs each scenario in a forked child that boots the firmware on simulated hardware, and brings
 * the outcome back to the parent as a byte stream in a file. The parent prepares the card and
 * forks; the child builds the models, starts the kernel and lets a test thread drive the updater
 * until it ends the simulated run. Callbacks and threads find the current scenario and its result
 * through file-level pointers set before the boot. The writer and reader of the stream must handle
 * the same fields in the same order, because nothing in the stream names them.
 */
#include "coproc_board.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>

#include "image_board.h"
#include "kelo/kelo.h"
#include "kelo/log.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "kelo_hal.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_memory.h"
#include "services/storage/storage_i.h"
#include "sim/cpu.h"
#include "sim/models/board.h"
#include "sim/models/sd_card.h"
#include "sim/models/sdmmc.h"
#include "sim/test_support.h"
#include "sl_updater.h"
#include "storage_board.h"
#include "update_task_917.h"
#include "updater/worker/update_task_i.h"

namespace coproc_test {
namespace {

// One card per image: the image file "image.rps" in the main volume's root.
const std::string& card_path(const Bytes& image) {
    // Keyed by the whole image content, so scenarios with equal images share one card file.
    // Entries are never erased and map nodes do not move, so the returned reference stays valid.
    static std::map<Bytes, std::string> cards;
    auto it = cards.find(image);
    if (it != cards.end())
        return it->second;
    // The map's size numbers the file: the first image gets coproc_card0.img, the next distinct
    // one coproc_card1.img.
    std::string card =
        storage_test::temp_path("coproc_card" + std::to_string(cards.size()) + ".img");
    storage_test::make_card(card, {320, 0x80000, storage_test::Fs::Exfat, storage_test::Fs::Fat32});
    std::string file = storage_test::temp_path("image.rps");
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    storage_test::shell("mcopy -i " + storage_test::mtools_image(card, 2) + " " + file +
                        " ::/image.rps");
    return cards[image] = card;
}

std::string captured;
// Both pointers refer to objects of run_here() and are valid only while it runs.
const Scenario* scenario;
Result* result;

void capture(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

void on_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void*) {
    result->progress.emplace_back(static_cast<int>(phase), percentage);
}

// The context is the task itself, as registered in run_stage_functions(). The pair comes from the
// task's state, not from the callback's arguments, and is stored only when it differs from the
// last one: (5,0), (5,0), (5,1) leaves two entries.
void on_task_progress(const char*, uint8_t, bool, void* context) {
    const UpdateTaskState* state = update_task_get_state(static_cast<UpdateTask*>(context));
    std::pair<int, int> now{state->stage, state->stage_progress};
    if (result->task_progress.empty() || result->task_progress.back() != now)
        result->task_progress.push_back(now);
}

// Builds the manifest in memory from the scenario's flags, so no manifest file is needed on the
// card. The prefix then turns "image.rps" into a path under /ext, where the card is mounted.
void run_stage_functions() {
    UpdateTask* task = update_task_alloc();
    std::string json = "{\"version\": 1";
    if (scenario->task_nwp)
        json += ", \"updater_sil_radio_fw\": \"image.rps\"";
    if (scenario->task_app)
        json += ", \"updater_sil_fw\": \"image.rps\"";
    json += "}";
    UpdateManifest* manifest = update_config_get_manifest(task->config);
    if (!updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(json.data()),
                                           json.size()) ||
        !updater_manifest_prefix_paths(manifest, "/ext")) {
        sim::end_run(sim::Outcome::Fault, "manifest not accepted");
    }
    update_task_set_progress_cb(task, on_task_progress, task);
    bool ok = true;
    if (scenario->task_nwp) {
        ok = update_task_write_917(task, true);
        result->stages.push_back(ok);
    }
    // Starting with ok true lets a package with only the application image run. After a failed
    // radio stage the application is skipped, so the stage list holds a single false.
    if (ok && scenario->task_app)
        result->stages.push_back(update_task_write_917(task, false));
}

int32_t test_thread(void*) {
    if (scenario->task_nwp || scenario->task_app) {
        run_stage_functions();
        sim::end_run(sim::Outcome::Reset, "test done");
    }
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, on_progress, nullptr);
    for (int i = 0; i < scenario->attempts; i++) {
        // Each attempt moves one row down the rate table: from first_throttle 0, three attempts
        // use throttles 0, 1 and 2, which are 921600, 460800 and 230400 baud.
        bool ok =
            scenario->probe
                ? sl_updater_probe(updater, static_cast<uint8_t>(scenario->first_throttle + i))
                : sl_updater_run(updater, scenario->path, scenario->nwp, scenario->install_timeout,
                                 static_cast<uint8_t>(scenario->first_throttle + i));
        result->attempts.push_back(ok);
        if (ok)
            break;
    }
    // Copied into a std::string before the updater that supplied the pointer is freed.
    result->version = sl_updater_get_bootloader_version(updater);
    sl_updater_free(updater);
    sim::end_run(sim::Outcome::Reset, "test done");
}

int32_t init_thread(void*) {
    kelo_hal_init();
    // The storage service is started ahead of the test thread, whose sl_updater_alloc() opens the
    // "storage" record.
    KeloThread* srv = kelo_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kelo_thread_set_appid(srv, "storage");
    kelo_thread_start(srv);
    KeloThread* test = kelo_thread_alloc_ex("UpdateWorker", 5120, test_thread, nullptr);
    kelo_thread_start(test);
    kelo_background();
}

Result run_here(const Scenario& s) {
    const std::string& card = card_path(s.image);
    Result r;
    sim::reset_for_test();
    // The log buffer and both pointers must be set before cpu_run(), since the boot function
    // captures nothing and the threads it starts rely on them.
    captured.clear();
    scenario = &s;
    result = &r;
    {
        sim::Board board;
        sim::SdmmcModel sdmmc;
        sdmmc.insert(std::make_shared<sim::SdCard>(std::make_shared<sim::CardImage>(card)));
        sim::si917::Si917Model chip(s.chip);
        image_board::install_with_hardware_layer();
        sim::RunOptions options;
        // Bounds a scenario whose firmware never reaches end_run().
        options.time_limit = 600 * sim::kSecond;
        r.outcome = sim::cpu_run(
            [] {
                SystemInit();
                kelo_init();
                kelo_log_add_handler({capture, nullptr});
                kelo_hal_init_early();
                KeloThread* init = kelo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
                kelo_thread_set_priority(init, KeloThreadPriorityInit);
                kelo_thread_start(init);
                kelo_run();
                // Reached only if the kernel's run call returns.
                kelo_crash("Kernel is Dead");
            },
            options);
        // The co-processor's state has to be read inside this block, because the model is
        // destroyed at its end.
        r.images = chip.chip().images();
        r.final_mode = chip.chip().mode();
        r.sessions = chip.chip().sessions();
    }
    r.log = captured;
    return r;
}

// The hardware layer and the runtime keep their state in statics that a
// device sets up once per boot, so every scenario boots in a process of its
// own; the result comes back through a file.
class Wire {
  public:
    // Integers are stored in the host's byte order, which suffices because writer and reader are
    // processes of the same program on one machine.
    void u32(uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
    // The length prefix lets image data and logs contain zero bytes or newlines. A string of 3
    // bytes takes 7 in the stream.
    void str(const std::string& v) {
        u32(static_cast<uint32_t>(v.size()));
        bytes += v;
    }
    uint32_t u32() {
        uint32_t v;
        // Copied rather than read through a cast pointer, as a value may start at any offset, such
        // as 7 after a string of 3 bytes.
        memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    }
    std::string str() {
        uint32_t n = u32();
        std::string v = bytes.substr(at, n);
        at += n;
        return v;
    }
    std::string bytes;
    size_t at = 0;
};

// Every list is written as its count followed by its elements: attempts {false, true} become the
// integers 2, 0, 1. A field added here needs its counterpart at the same place in load().
void save(const Result& r, const std::string& path) {
    Wire w;
    w.u32(static_cast<uint32_t>(r.attempts.size()));
    for (bool a : r.attempts)
        w.u32(a);
    w.str(r.log);
    w.u32(static_cast<uint32_t>(r.outcome));
    w.u32(static_cast<uint32_t>(r.images.size()));
    for (const auto& [key, image] : r.images) {
        w.u32(static_cast<uint32_t>(key.first));
        w.u32(static_cast<uint32_t>(key.second));
        w.u32(image.installed);
        w.u32(image.baud);
        w.str(std::string(image.data.begin(), image.data.end()));
    }
    w.u32(static_cast<uint32_t>(r.final_mode));
    w.u32(r.sessions);
    w.u32(static_cast<uint32_t>(r.progress.size()));
    for (auto [phase, pct] : r.progress) {
        w.u32(static_cast<uint32_t>(phase));
        w.u32(static_cast<uint32_t>(pct));
    }
    w.str(r.version);
    w.u32(static_cast<uint32_t>(r.stages.size()));
    for (bool b : r.stages)
        w.u32(b);
    w.u32(static_cast<uint32_t>(r.task_progress.size()));
    for (auto [stage, pct] : r.task_progress) {
        w.u32(static_cast<uint32_t>(stage));
        w.u32(static_cast<uint32_t>(pct));
    }
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(w.bytes.data(), 1, w.bytes.size(), f);
    fclose(f);
}

Result load(const std::string& path) {
    Wire w;
    FILE* f = fopen(path.c_str(), "rb");
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
        w.bytes.append(buf, n);
    if (f)
        fclose(f);
    Result r;
    // A missing or empty file means the child ended before it could save. That is reported as a
    // fault with a log text, so the caller gets a failed outcome instead of decoded garbage.
    if (w.bytes.empty()) {
        r.outcome = sim::Outcome::Fault;
        r.log = "scenario process died";
        return r;
    }
    // The count is read in the loop's initialiser, so it is consumed once and ahead of the
    // elements.
    for (uint32_t i = 0, n_attempts = w.u32(); i < n_attempts; i++)
        r.attempts.push_back(w.u32() != 0);
    r.log = w.str();
    r.outcome = static_cast<sim::Outcome>(w.u32());
    for (uint32_t i = 0, n_images = w.u32(); i < n_images; i++) {
        auto kind = static_cast<ImageKind>(w.u32());
        int slot = static_cast<int>(w.u32());
        sim::si917::ReceivedImage& image = r.images[{kind, slot}];
        image.installed = w.u32() != 0;
        image.baud = w.u32();
        std::string data = w.str();
        image.data.assign(data.begin(), data.end());
    }
    r.final_mode = static_cast<Si917::Mode>(w.u32());
    r.sessions = w.u32();
    for (uint32_t i = 0, n_progress = w.u32(); i < n_progress; i++) {
        int phase = static_cast<int>(w.u32());
        int pct = static_cast<int>(w.u32());
        r.progress.emplace_back(phase, pct);
    }
    r.version = w.str();
    for (uint32_t i = 0, n_stages = w.u32(); i < n_stages; i++)
        r.stages.push_back(w.u32() != 0);
    for (uint32_t i = 0, n_progress = w.u32(); i < n_progress; i++) {
        int stage = static_cast<int>(w.u32());
        int pct = static_cast<int>(w.u32());
        r.task_progress.emplace_back(stage, pct);
    }
    return r;
}

}  // namespace

Bytes default_image() {
    // The fixed seed makes every call return the same bytes, so a test can compare a received
    // image with a fresh call. Only the low 8 bits of each generated number are kept.
    std::mt19937 rng(917);
    Bytes b(40000);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

Result run(const Scenario& s) {
    // Made in the parent so that the cache entry outlives the child; later scenarios with the same
    // image then reuse the card.
    card_path(s.image);
    std::string path = storage_test::temp_path("scenario_result.bin");
    // Without this, a child that dies early would leave the previous scenario's result to be
    // loaded as its own.
    std::remove(path.c_str());
    // Empties the stdio buffers before the fork; otherwise parent and child could both print the
    // same pending output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        save(run_here(s), path);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent.
        _exit(0);
    }
    int status = 0;
    // The result file is complete only once the child has ended.
    waitpid(pid, &status, 0);
    return load(path);
}

}  // namespace coproc_test
