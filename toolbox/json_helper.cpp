/*
 * Keeps a settings file as a cJSON tree in memory between opening and freeing. Opening loads the
 * tree and closes the file; reads and writes of keys then touch only the tree and mark it as
 * changed. Freeing is what writes a changed tree back, so changes reach the storage only there. An
 * instance goes through alloc, one open, any key access, then free, and the single-value functions
 * run that whole sequence in one call.
 */
#include "toolbox/json_helper.h"

#include <string.h>

#include "cJSON.h"
#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "kelo/record.h"
#include "storage.h"

// `root` is null until an open has succeeded in reading the file. Opening requires both pointers
// to be null, so a new instance depends on the heap handing out zeroed memory.
struct JsonConfig {
    char* file_path;
    cJSON* root;
    bool write_pending;
};

namespace {

// Marking the empty object as pending makes free write it even if no key is ever set, replacing
// whatever the file held.
JsonConfigStatus start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    inst->write_pending = true;
    return JsonConfigStatusMissing;
}

JsonConfigStatus read_file(JsonConfig* inst, File* file) {
    const uint64_t size = storage_file_size(file);
    // A file of 4096 bytes is still parsed, while one of 4097 starts empty.
    if (size == 0 || size > JSON_CONFIG_MAX_FILE_SIZE)
        return start_empty(inst);
    auto* text = static_cast<char*>(kelo_malloc(static_cast<size_t>(size) + 1));
    const size_t got = storage_file_read(file, text, static_cast<size_t>(size));
    JsonConfigStatus status = JsonConfigStatusError;
    // On a short read `root` stays null and nothing is pending, so free leaves the file as it is.
    if (got == size) {
        text[size] = '\0';
        inst->root = cJSON_Parse(text);
        // Valid JSON of another kind, such as "[1]", is discarded too, because keys can be stored
        // only in an object.
        status = cJSON_IsObject(inst->root) ? JsonConfigStatusOk : JsonConfigStatusMissing;
        if (status != JsonConfigStatusOk) {
            cJSON_Delete(inst->root);
            start_empty(inst);
        }
    }
    kelo_free(text);
    return status;
}

}  // namespace

extern "C" JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(kelo_malloc(sizeof(JsonConfig)));
}

extern "C" JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    kelo_check(inst != nullptr && file_path != nullptr);
    kelo_check(inst->file_path == nullptr && inst->root == nullptr);
    // The path is kept for the write on free. After an Error result `root` is null, so free is the
    // only valid next call; key access would hit its check.
    inst->file_path = kelo_strdup(file_path);
    Storage* storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if (storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = read_file(inst, file);
    }
    storage_file_free(file);
    kelo_record_close(RECORD_STORAGE);
    return status;
}

extern "C" JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val,
                                                 const int32_t* val_default) {
    kelo_check(inst != nullptr && inst->root != nullptr && key != nullptr && val != nullptr);
    // cJSON matches keys here without regard to case, and its integer value drops any fraction, so
    // 1.9 reads as 1.
    const cJSON* item = cJSON_GetObjectItem(inst->root, key);
    if (cJSON_IsNumber(item)) {
        *val = static_cast<int32_t>(item->valueint);
        return JsonConfigStatusOk;
    }
    if (val_default != nullptr) {
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

extern "C" JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val) {
    kelo_check(inst != nullptr && inst->root != nullptr && key != nullptr);
    // Adding a number does not replace an item of the same name. Without the removal the object
    // would hold the key twice and lookups would still find the old value.
    cJSON_DeleteItemFromObject(inst->root, key);
    cJSON_AddNumberToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

// The instance is released on both outcomes, so it must not be used again even after Error.
extern "C" JsonConfigStatus json_config_free(JsonConfig* inst) {
    kelo_check(inst != nullptr);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (inst->write_pending && inst->root != nullptr) {
        char* text = cJSON_Print(inst->root);
        Storage* storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        const size_t length = strlen(text);
        if (!storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS) ||
            storage_file_write(file, text, length) != length) {
            status = JsonConfigStatusError;
        }
        storage_file_free(file);
        kelo_record_close(RECORD_STORAGE);
        cJSON_free(text);
    }
    kelo_free(inst->file_path);
    cJSON_Delete(inst->root);
    kelo_free(inst);
    return status;
}

extern "C" JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key,
                                                        int32_t* val, const int32_t* val_default) {
    JsonConfig* inst = json_config_alloc();
    JsonConfigStatus status = json_config_open(inst, file_path);
    if (status != JsonConfigStatusError) {
        // Even when the file cannot be opened or read, the caller gets the default in `val` if one
        // was given.
        status = json_config_read_int(inst, key, val, val_default);
    } else if (val_default != nullptr) {
        *val = *val_default;
    }
    json_config_free(inst);
    return status;
}

extern "C" JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key,
                                                         int32_t val) {
    JsonConfig* inst = json_config_alloc();
    if (json_config_open(inst, file_path) == JsonConfigStatusError) {
        json_config_free(inst);
        return JsonConfigStatusError;
    }
    json_config_write_int(inst, key, val);
    // The file is written during free, so its status is the result of the whole operation.
    return json_config_free(inst);
}
