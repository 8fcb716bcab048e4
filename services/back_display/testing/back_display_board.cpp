/*
 * Builds a simulated board around a shared card image, puts the optional settings file on it and
 * starts the service thread before handing its record to the caller's body. The models are created
 * in a board callback but owned by the returned Booted, so a caller can still inspect them after
 * the run.
 */
#include "back_display_board.h"

#include <cstring>
#include <string>

#include "kelo/check.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "kelo_hal_resources.h"
#include "kelo_hal_spi.h"

namespace back_display_test {
namespace {

const std::string& card_image() {
    // The initialiser runs once, at first use; later runs get the same path without making the
    // card again.
    static const std::string image = [] {
        std::string path = storage_test::temp_path("back_display_card.img");
        storage_test::make_card(path);
        return path;
    }();
    return image;
}

void write_config(Storage* storage, const char* config) {
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, "/ext/apps_data/back_display");
    File* file = storage_file_alloc(storage);
    const size_t size = strlen(config);
    // A short write is as fatal as a failed open. The text is stored without its terminating null.
    kelo_check(storage_file_open(file, kConfigPath, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
               storage_file_write(file, config, size) == size);
    storage_file_close(file);
    storage_file_free(file);
}

}  // namespace

Booted run(const char* config,
           const std::function<void(BackDisplaySrv*, Storage*, sim::Ssd1320Model&)>& body) {
    Booted r;
    storage_test::BoardConfig board;
    board.image = card_image();
    board.models = [&] {
        r.gpdma = std::make_unique<sim::GpdmaModel>();
        r.spi = std::make_unique<sim::SpiModel>();
        // The panel model takes the SPI model's pointer, so the SPI model must exist first.
        r.panel = std::make_unique<sim::Ssd1320Model>(r.spi.get());
    };
    r.result = storage_test::run(board, [&](Storage* storage) {
        // The settings must be on the card before the service thread starts and can read them.
        if (config != nullptr)
            write_config(storage, config);
        kelo_hal_resources_init_early();
        kelo_hal_spi_config_init_early();
        KeloThread* srv = kelo_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr);
        kelo_thread_set_appid(srv, "back_display");
        kelo_thread_start(srv);
        body(static_cast<BackDisplaySrv*>(kelo_record_open(RECORD_BACK_DISPLAY)), storage,
             *r.panel);
    });
    return r;
}

}  // namespace back_display_test
