// Toolbox tests on the simulated board with the real storage service and an
// exFAT card made by Debian's tools.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage.h"
#include "storage_board.h"

namespace toolbox_test {

// One card image per test binary, made on first use.
inline const std::string& card_image() {
    static const std::string image = [] {
        std::string path = storage_test::temp_path("toolbox_card.img");
        storage_test::CardLayout layout;
        layout.total_mib = 400;
        storage_test::make_card(path, layout);
        return path;
    }();
    return image;
}

// Runs `body` with the storage service on a private copy of the card; the
// run's log is returned.
inline std::string with_storage(const std::function<void(Storage*)>& body) {
    storage_test::BoardConfig config;
    config.image = card_image();
    const storage_test::RunResult result = storage_test::run(config, body);
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.detail << "\n" << result.log;
    return result.log;
}

inline std::string device_read(Storage* storage, const std::string& path, bool* ok = nullptr) {
    File* file = storage_file_alloc(storage);
    std::string data;
    const bool opened = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    if (opened) {
        data.resize(storage_file_size(file));
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    if (ok != nullptr)
        *ok = opened && storage_file_get_error(file) == FSE_OK;
    storage_file_free(file);
    return data;
}

inline bool device_write(Storage* storage, const std::string& path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data, size) == size;
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

inline bool device_write(Storage* storage, const std::string& path, const std::string& data) {
    return device_write(storage, path, data.data(), data.size());
}

inline bool device_exists(Storage* storage, const std::string& path) {
    return storage_common_stat(storage, path.c_str(), nullptr) == FSE_OK;
}

}  // namespace toolbox_test
