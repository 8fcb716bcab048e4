#include "toolbox/update_lib/update_manifest.h"

#include <math.h>
#include <string.h>

#include "cJSON.h"
#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "toolbox/path.h"
#include "toolbox/path_rules.h"
#include "toolbox/update_lib/update_manifest_internal.h"

namespace {

KeloString** path_field(UpdateManifest* manifest, UpdateManifestPath field) {
    switch (field) {
        case UpdateManifestPathStage:
            return &manifest->updater_stage;
        case UpdateManifestPathResources:
            return &manifest->updater_resources;
        case UpdateManifestPath917:
            return &manifest->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return &manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return &manifest->updater_dfu;
    }
    return nullptr;
}

// Nesting depth of arrays and objects, outside strings.
bool nesting_within(const char* text, size_t size, unsigned limit) {
    unsigned depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return true;
}

// The integer part of a JSON number when it lies in [min, max].
bool number_in_range(const cJSON* item, double min, double max, int64_t* out) {
    if (!cJSON_IsNumber(item)) {
        *out = 0;
        return true;
    }
    const double value = trunc(item->valuedouble);
    if (!(value >= min && value <= max))
        return false;
    *out = static_cast<int64_t>(value);
    return true;
}

void set_string(KeloString* field, const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // An absent or non-string value clears the field, so nothing from an earlier parse survives.
    kelo_string_set_str(field, cJSON_IsString(item) ? item->valuestring : "");
}

}  // namespace

// `text` holds `size` bytes and a terminating zero.
bool updater_manifest_parse_terminated(UpdateManifest* manifest, const char* text, size_t size) {
    if (size > UPDATE_MANIFEST_MAX_SIZE || memchr(text, '\0', size) != nullptr ||
        !nesting_within(text, size, UPDATE_MANIFEST_MAX_DEPTH)) {
        return false;
    }
    cJSON* root = cJSON_ParseWithOpts(text, nullptr, true);
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    int64_t version = 0;
    int64_t crc = 0;
    int64_t target = 0;
    const bool numbers_ok =
        number_in_range(cJSON_GetObjectItem(root, "version"), 0, 4294967295.0, &version) &&
        number_in_range(cJSON_GetObjectItem(root, "updater_stage_crc32"), 0, 4294967295.0, &crc) &&
        number_in_range(cJSON_GetObjectItem(root, "target"), -2147483648.0, 2147483647.0, &target);
    if (numbers_ok) {
        manifest->version = static_cast<uint32_t>(version);
        manifest->updater_stage_crc32 = static_cast<uint32_t>(crc);
        manifest->target = static_cast<uint8_t>(static_cast<uint64_t>(target) & 0xFFu);
        set_string(manifest->updater_stage, root, "updater_stage");
        set_string(manifest->updater_resources, root, "updater_resources");
        set_string(manifest->updater_sil_fw, root, "updater_sil_fw");
        set_string(manifest->updater_sil_radio_fw, root, "updater_sil_radio_fw");
        set_string(manifest->updater_dfu, root, "updater_dfu");
        set_string(manifest->update_name, root, "update_name");
    }
    cJSON_Delete(root);
    return numbers_ok;
}

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";

}  // namespace

// Each string allocated here is released in updater_manifest_free, so a new string field needs a
// line in both.
extern "C" UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = static_cast<UpdateManifest*>(kelo_malloc(sizeof(UpdateManifest)));
    manifest->updater_stage = kelo_string_alloc();
    manifest->updater_resources = kelo_string_alloc();
    manifest->updater_sil_fw = kelo_string_alloc();
    manifest->updater_sil_radio_fw = kelo_string_alloc();
    manifest->updater_dfu = kelo_string_alloc();
    manifest->update_name = kelo_string_alloc();
    return manifest;
}

extern "C" void updater_manifest_free(UpdateManifest* manifest) {
    if (manifest == nullptr)
        return;
    kelo_string_free(manifest->updater_stage);
    kelo_string_free(manifest->updater_resources);
    kelo_string_free(manifest->updater_sil_fw);
    kelo_string_free(manifest->updater_sil_radio_fw);
    kelo_string_free(manifest->updater_dfu);
    kelo_string_free(manifest->update_name);
    kelo_free(manifest);
}

extern "C" bool updater_manifest_init_from_memory(UpdateManifest* manifest,
                                                  const uint8_t* json_data, size_t json_size) {
    kelo_check(manifest != nullptr && json_data != nullptr && json_size > 0);
    if (json_size > UPDATE_MANIFEST_MAX_SIZE)
        return false;
    // cJSON reads past a length-bounded buffer in older releases: parse a
    // terminated copy.
    auto* text = static_cast<char*>(kelo_malloc(json_size + 1));
    memcpy(text, json_data, json_size);
    const bool ok = updater_manifest_parse_terminated(manifest, text, json_size);
    kelo_free(text);
    return ok;
}

extern "C" bool updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    kelo_check(manifest != nullptr && prefix != nullptr);
    KeloString* trimmed = kelo_string_alloc();
    bool safe = true;
    for (int field = UpdateManifestPathStage; field <= UpdateManifestPathDfu; field++) {
        kelo_string_set(trimmed, *path_field(manifest, static_cast<UpdateManifestPath>(field)));
        // Exactly what path_append will append.
        kelo_string_trim(trimmed, kWhiteSpace);
        kelo_string_trim(trimmed, "/");
        safe = safe && path_rules_relative_is_safe(kelo_string_get_cstr(trimmed),
                                                   kelo_string_size(trimmed));
    }
    kelo_string_free(trimmed);
    if (!safe)
        return false;
    for (int field = UpdateManifestPathStage; field <= UpdateManifestPathDfu; field++) {
        KeloString* path = *path_field(manifest, static_cast<UpdateManifestPath>(field));
        if (kelo_string_empty(path))
            continue;
        KeloString* joined = kelo_string_alloc();
        path_concat(prefix, kelo_string_get_cstr(path), joined);
        kelo_string_set(path, joined);
        kelo_string_free(joined);
    }
    return true;
}

extern "C" KeloString* updater_manifest_get_path(UpdateManifest* manifest,
                                                 UpdateManifestPath field) {
    kelo_check(manifest != nullptr);
    KeloString** slot = path_field(manifest, field);
    return slot ? *slot : nullptr;
}

extern "C" uint32_t updater_manifest_get_version(UpdateManifest* manifest) {
    kelo_check(manifest != nullptr);
    return manifest->version;
}

extern "C" uint8_t updater_manifest_get_target(UpdateManifest* manifest) {
    kelo_check(manifest != nullptr);
    return manifest->target;
}

extern "C" uint32_t updater_manifest_get_updater_stage_crc32(UpdateManifest* manifest) {
    kelo_check(manifest != nullptr);
    return manifest->updater_stage_crc32;
}
