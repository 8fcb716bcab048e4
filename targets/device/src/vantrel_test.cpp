// The boot spine: main's order, "Init", the banner, the six services in table
// order, the scrubber.
#include "vantrel.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"
#include "kelo_hal.h"

namespace {

std::string started;
std::string hal_calls;
// Only the address matters: gui publishes it as the record, and the test checks that storage
// received the same pointer.
int gui_object;
void* storage_saw_gui;

// Sleeps one tick short of KeloWaitForever and repeats if that ever ends. Being noreturn, it lets
// the int32_t entries finish without a return value.
[[noreturn]] void block_for_ever() {
    for (;;) {
        kelo_delay_tick(KeloWaitForever - 1);
    }
}

// Appends text such as "power(power_srv) ", so one string shows both the start order and that the
// appid was set before the thread ran.
void note_start(const char* name) {
    started += name;
    started += "(";
    started += kelo_thread_get_appid(kelo_thread_get_current_id());
    started += ") ";
}

}  // namespace

// The service table's entries as this test sees them: each notes that it ran.
// Storage waits for a record that a later service creates.
extern "C" int32_t storage_srv(void*) {
    note_start("storage");
    // Blocks until gui creates the record, so storage, first in the table, gets past this call
    // only after the fifth row has run.
    storage_saw_gui = kelo_record_open("gui");
    started += "storage-has-gui ";
    block_for_ever();
}
extern "C" int32_t power_srv_app(void*) {
    note_start("power");
    block_for_ever();
}
extern "C" int32_t back_display_srv(void*) {
    note_start("back");
    block_for_ever();
}
extern "C" int32_t front_display_srv(void*) {
    note_start("front");
    block_for_ever();
}
extern "C" int32_t gui_srv(void*) {
    note_start("gui");
    kelo_record_create("gui", &gui_object);
    block_for_ever();
}
extern "C" int32_t updater_srv(void*) {
    note_start("updater");
    block_for_ever();
}

// The hardware layer as the start-up sees it: each call noted; the log goes
// where the serial control would route it.
extern "C" {
void kelo_hal_init_early(void) {
    hal_calls += "init_early ";
}
void kelo_hal_init(void) {
    hal_calls += "init ";
}
void kelo_hal_serial_control_set_logging_config(KeloHalSerialId serial_id, uint32_t baud_rate) {
    hal_calls +=
        "logging:" + std::to_string((int)serial_id) + "@" + std::to_string(baud_rate) + " ";
    // Capture begins here, so the log holds what is written after the serial set-up and the test
    // can compare it from the banner on.
    kelo_log_add_handler({kelo_test::capture_log, nullptr});
}
const struct Version* kelo_hal_version_get_firmware_version(void) {
    // The boot test builds its expected banner from this same record.
    return version_get();
}
KeloHalNvmBootMode kelo_hal_nvm_get_boot_mode(void) {
    return (KeloHalNvmBootMode)0;
}
}

namespace {

// main of the image, as the reset context runs it.
void image_main() {
    // Follows the order of the image's main from kelo_init on; the board port is not set here.
    kelo_init();
    kelo_hal_init_early();
    KeloThread* init = kelo_thread_alloc_ex("Init", 4096, init_task, nullptr);
    kelo_thread_set_priority(init, KeloThreadPriorityInit);
    kelo_thread_start(init);
    kelo_run();
    kelo_crash("Kernel is Dead");
}

TEST(Vantrel, BootStartsTheSixServicesInTableOrder) {
    started.clear();
    hal_calls.clear();
    storage_saw_gui = nullptr;
    kelo_test::RunConfig config;
    config.time_limit_ms = 500;
    // Leaves the capture to the handler that the logging call adds.
    config.capture_from_start = false;
    auto result = kelo_test::run_entry(image_main, config);
    // The services block for ever, so running out the 500 ms is the expected end; a crash would
    // give another outcome.
    EXPECT_EQ(result.outcome, sim::Outcome::TimeLimit) << result.detail << result.log;
    EXPECT_EQ(hal_calls, "init_early init logging:5@230400 ");
    // "storage-has-gui" stands between gui and updater because creating the record lets storage
    // resume before updater notes its start.
    EXPECT_EQ(started,
              "storage(storage) power(power_srv) back(back_display) front(front_display) gui(gui) "
              "storage-has-gui updater(updater) ");
    EXPECT_EQ(storage_saw_gui, &gui_object);

    const Version* v = version_get();
    std::string banner =
        std::string("\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t") + v->build_date +
        "\r\n\tGit Commit:\t\t" + v->git_hash + " (0)\r\n\tGit Branch:\t\t" + v->git_branch;
    std::string info = " \x1b[0;32m[I]";
    // Compares the whole log, so one extra line fails the test. The "Starting service" lines are
    // absent because they are logged at debug level.
    EXPECT_EQ(result.log, "0" + info + "[Vantrel] \x1b[0m" + banner + "\r\n" +   //
                              "0" + info + "[Vantrel] \x1b[0mBoot mode 0\r\n" +  //
                              "0" + info + "[SvcStartup] \x1b[0mStarting 6 services\r\n" + "0" +
                              info + "[Vantrel] \x1b[0mStartup complete\r\n");
}

TEST(Vantrel, VersionBannerVariants) {
    auto result = kelo_test::run_in_thread([] {
        // Works on a copy, so the shared build record keeps its values for the checks below.
        Version dirty = *version_get();
        dirty.build_is_dirty = true;
        dirty.git_hash = "abc123";
        vantrel_print_version("Radio", &dirty);
        vantrel_print_version("Radio", nullptr);
        kelo_log_set_level(KeloLogLevelDebug);
        // The getters accept a null version; the target then comes from the image's own record.
        EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
        EXPECT_EQ(version_get_target(nullptr), version_get()->target);
        EXPECT_FALSE(version_get_dirty_flag(nullptr));
        EXPECT_EQ(version_get()->magic, 0xBE40);
        EXPECT_STREQ(version_get()->firmware_origin, "Official");
    });
    EXPECT_NE(result.log.find("Git Commit:\t\tabc123 (0) (dirty)\r\n"), std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find("[Vantrel] \x1b[0mNo build info for Radio\r\n"), std::string::npos);
}

}  // namespace
