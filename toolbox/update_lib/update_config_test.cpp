// Manifests and pointer files on the simulated card.
#include "toolbox/update_lib/update_config.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "kelo_hal_version.h"
#include "toolbox/storage_testing_support.h"

using namespace toolbox_test;

namespace {

// Both the stage file on the card and the expected checksum come from this text, so it can be
// changed freely.
const std::string kStage = "updater stage image bytes";

uint32_t stage_crc() {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(kStage.data()), kStage.size()));
}

std::string manifest(const std::string& version, const std::string& target, const std::string& crc,
                     const std::string& extra = "") {
    return "{\"version\": " + version + ", \"target\": " + target +
           ", \"updater_stage_crc32\": " + crc + ", \"updater_stage\": \"stage.bin\"" + extra + "}";
}

// Holds copies, because the manifest's strings are gone once load() has freed the config.
struct Loaded {
    UpdateConfigValidation result;
    std::string stage, resources, dfu, radio, app, name;
    uint32_t version;
    uint8_t target;
};

Loaded load(Storage* storage, const std::string& text,
            const char* path = "/ext/update/pkg/update.json") {
    storage_simply_mkdir(storage, "/ext/update");
    storage_simply_mkdir(storage, "/ext/update/pkg");
    EXPECT_TRUE(device_write(storage, path, text));
    UpdateConfig* config = update_config_alloc();
    Loaded out;
    out.result = update_config_load(config, path);
    UpdateManifest* m = update_config_get_manifest(config);
    out.stage = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage));
    out.resources = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathResources));
    out.dfu = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu));
    out.radio = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath917Radio));
    out.app = kelo_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath917));
    out.name = kelo_string_get_cstr(m->update_name);
    out.version = updater_manifest_get_version(m);
    out.target = updater_manifest_get_target(m);
    EXPECT_EQ(updater_manifest_get_path(m, static_cast<UpdateManifestPath>(5)), nullptr);
    update_config_free(config);
    return out;
}

TEST(UpdateConfig, ManifestsAndTheirVerdicts) {
    std::string log = with_storage([](Storage* storage) {
        ASSERT_TRUE(device_write(storage, "/ext/update/pkg/stage.bin", kStage) ||
                    (storage_simply_mkdir(storage, "/ext/update") &&
                     storage_simply_mkdir(storage, "/ext/update/pkg") &&
                     device_write(storage, "/ext/update/pkg/stage.bin", kStage)));
        const std::string target = std::to_string(kelo_hal_version_get_hw_target());
        const std::string crc = std::to_string(stage_crc());

        // Every key; paths made absolute below the manifest's directory.
        Loaded all = load(
            storage,
            manifest(
                "1", target, crc,
                ", \"updater_resources\": \" res/r.tar \", \"updater_sil_fw\": \"app.rps\","
                " \"updater_sil_radio_fw\": \"radio.rps\", \"updater_dfu\": \"/fw/firmware.dfu\","
                " \"update_name\": \"Spring\", \"unknown\": [1, 2]"));
        EXPECT_EQ(all.result, UpdateConfigValidationOK);
        EXPECT_EQ(all.stage, "/ext/update/pkg/stage.bin");
        EXPECT_EQ(all.resources, "/ext/update/pkg/res/r.tar");
        EXPECT_EQ(all.dfu, "/ext/update/pkg/fw/firmware.dfu");
        EXPECT_EQ(all.radio, "/ext/update/pkg/radio.rps");
        EXPECT_EQ(all.app, "/ext/update/pkg/app.rps");
        EXPECT_EQ(all.name, "Spring");

        // Keys in other capitals; optional parts absent stay empty.
        Loaded caps =
            load(storage, "{\"Version\": 1, \"TARGET\": " + target +
                              ", \"Updater_Stage_CRC32\": " + crc +
                              ", \"Updater_Stage\": \"stage.bin\", \"Updater_DFU\": \"f.dfu\"}");
        EXPECT_EQ(caps.result, UpdateConfigValidationOK);
        EXPECT_EQ(caps.dfu, "/ext/update/pkg/f.dfu");
        EXPECT_EQ(caps.resources, "");

        struct Case {
            const char* what;
            std::string text;
            UpdateConfigValidation expected;
        } cases[] = {
            {"version 2 before the target", manifest("2", "255", crc),
             UpdateConfigValidationOutdatedManifestVersion},
            {"version as a string", manifest("\"1\"", target, crc),
             UpdateConfigValidationOutdatedManifestVersion},
            {"wrong target",
             manifest("1", std::to_string((kelo_hal_version_get_hw_target() + 1) & 0xFF), crc),
             UpdateConfigValidationTargetMismatch},
            {"stage missing", "{\"version\": 1, \"target\": " + target + "}",
             UpdateConfigValidationStageMissing},
            {"stage file absent",
             "{\"version\": 1, \"target\": " + target + ", \"updater_stage\": \"nothere.bin\"}",
             UpdateConfigValidationStageMissing},
            {"bad stage CRC", manifest("1", target, std::to_string(stage_crc() ^ 1)),
             UpdateConfigValidationStageIntegrityError},
            {"not JSON", "{\"version\": 1,", UpdateConfigValidationManifestInvalid},
            {"empty", "", UpdateConfigValidationManifestInvalid},
            {"array root", "[1]", UpdateConfigValidationManifestInvalid},
            {"trailing garbage", manifest("1", target, crc) + " x",
             UpdateConfigValidationManifestInvalid},
            {"zero byte", manifest("1", target, crc) + std::string(1, '\0'),
             UpdateConfigValidationManifestInvalid},
            {"deep nesting", "{\"a\": " + std::string(2000, '[') + std::string(2000, ']') + "}",
             UpdateConfigValidationManifestInvalid},
            {"version above 2^32", manifest("4294967296", target, crc),
             UpdateConfigValidationManifestInvalid},
            {"negative crc", manifest("1", target, "-1"), UpdateConfigValidationManifestInvalid},
            {"oversized",
             manifest("1", target, crc, ", \"pad\": \"" + std::string(70000, 'p') + "\""),
             UpdateConfigValidationManifestInvalid},
            {"path climbing out", manifest("1", target, crc, ", \"updater_dfu\": \"../../x.dfu\""),
             UpdateConfigValidationManifestInvalid},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(load(storage, c.text).result, c.expected) << c.what;
        }

        // "target" keeps its low 8 bits; a fractional version drops its fraction.
        Loaded wide = load(storage, manifest("1.9", "276", crc));
        EXPECT_EQ(wide.target, 20);
        EXPECT_EQ(wide.version, 1u);

        UpdateConfig* config = update_config_alloc();
        EXPECT_EQ(update_config_load(config, "/ext/nothere.json"),
                  UpdateConfigValidationManifestPathInvalid);
        update_config_free(config);
    });
    for (const char* line :
         {"Manifest version mismatch: expected 1, got 2", "Stage path is empty in manifest",
          "Failed to read manifest '/ext/update/pkg/update.json'",
          "Failed to open manifest '/ext/nothere.json'", "CRC mismatch: expected",
          "Updater stage from manifest: /ext/update/pkg/stage.bin"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST(UpdateConfig, PointerFile) {
    const std::string log = with_storage([](Storage* storage) {
        KeloString* path = kelo_string_alloc();
        EXPECT_FALSE(update_config_read_pointer_file(storage, path));  // missing

        ASSERT_TRUE(device_write(storage, UPDATE_POINTER_FILE_PATH, ""));
        EXPECT_FALSE(update_config_read_pointer_file(storage, path));

        const std::string long_path = "/ext/" + std::string(295, 'p');
        ASSERT_TRUE(device_write(storage, UPDATE_POINTER_FILE_PATH, long_path));
        ASSERT_TRUE(update_config_read_pointer_file(storage, path));
        EXPECT_EQ(std::string(kelo_string_get_cstr(path)), long_path.substr(0, 255));

        // Taken as it stands: the line end stays.
        ASSERT_TRUE(device_write(storage, UPDATE_POINTER_FILE_PATH, "/ext/u/update.json\n"));
        ASSERT_TRUE(update_config_read_pointer_file(storage, path));
        EXPECT_EQ(std::string(kelo_string_get_cstr(path)), "/ext/u/update.json\n");
        kelo_string_free(path);
    });
    EXPECT_NE(log.find("Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"),
              std::string::npos);
    EXPECT_NE(log.find("Ptr read failed: OK, Bytes: 0"), std::string::npos);
}

}  // namespace
