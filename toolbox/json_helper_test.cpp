/*
 * Runs the single-integer settings functions against a storage, following one key in one file
 * through creation, overwriting and unusable contents, then trying a refused path. The steps share
 * that file, so their order matters.
 */
#include "toolbox/json_helper.h"

#include <gtest/gtest.h>

#include "toolbox/storage_testing_support.h"

using namespace toolbox_test;

namespace {

TEST(JsonConfig, SingleIntegers) {
    with_storage([](Storage* storage) {
        const char* path = "/ext/config.json";
        int32_t value = 0;
        const int32_t fallback = 255;
        // Missing file: the default is returned and written back.
        EXPECT_EQ(json_config_read_single_int(path, "brightness", &value, &fallback),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 255);
        // With no default given, Ok can only mean that the previous call saved 255.
        EXPECT_EQ(json_config_read_single_int(path, "brightness", &value, nullptr),
                  JsonConfigStatusOk);
        EXPECT_EQ(value, 255);

        EXPECT_EQ(json_config_write_single_int(path, "brightness", 40), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_single_int(path, "brightness", &value, &fallback),
                  JsonConfigStatusOk);
        EXPECT_EQ(value, 40);

        // Two of these files do hold brightness 40, so getting 255 shows that the whole file was
        // refused.
        struct Case {
            const char* what;
            std::string content;
        } cases[] = {
            {"not JSON", "{brightness"},
            {"a string value", "{\"brightness\": \"40\"}"},
            {"larger than 4 KiB",
             "{\"brightness\": 40, \"pad\": \"" + std::string(5000, 'p') + "\"}"},
            // Parsing recurses per level: deep nesting would overrun a device stack.
            {"nested 17 deep",
             "{\"brightness\": 40, \"deep\": " + std::string(16, '[') + std::string(16, ']') + "}"},
        };
        for (const auto& c : cases) {
            ASSERT_TRUE(device_write(storage, path, c.content));
            // Neither 40 nor 255, so a call that leaves value alone is noticed.
            value = -1;
            EXPECT_EQ(json_config_read_single_int(path, "brightness", &value, &fallback),
                      JsonConfigStatusMissing)
                << c.what;
            EXPECT_EQ(value, 255) << c.what;
        }
        // Each Missing result above rewrote the file with the default; this read finds the one
        // saved after the last case.
        EXPECT_EQ(json_config_read_single_int(path, "brightness", &value, nullptr),
                  JsonConfigStatusOk);

        // A path the storage refuses.
        EXPECT_EQ(json_config_read_single_int("/int/config.json", "brightness", &value, &fallback),
                  JsonConfigStatusError);
    });
}

}  // namespace
