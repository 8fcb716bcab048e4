// A settings file holding one JSON object of integers, read and written
// through the storage API.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,  // file or key missing, or the file was no JSON
    JsonConfigStatusError = 2,
} JsonConfigStatus;

// Larger files are taken as missing settings rather than read into memory.
#define JSON_CONFIG_MAX_FILE_SIZE 4096u

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);

// Reads `file_path` (created when missing). Error when it cannot be opened or
// read; Missing (an empty object, written back on free) when it is empty,
// too large or not JSON; Ok otherwise. The file is closed again.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// Ok with `val` set when `key` holds a number. Otherwise Missing; with a
// default given, the default is stored under `key` and copied to `val`.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int32_t* val,
                                      const int32_t* val_default);

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int32_t val);

// Writes the object back when changed (Error when that fails) and frees.
JsonConfigStatus json_config_free(JsonConfig* inst);

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val,
                                             const int32_t* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val);

#ifdef __cplusplus
}
#endif
