// Input events as the GUI queues and routes them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The values run from 0 without gaps, so InputKeyMAX, 12, is the number of keys.
typedef enum {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyTamo = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

// 8 bytes as queued.
typedef struct {
    uint8_t key;   // InputKey
    uint8_t type;  // InputType
    uint8_t sequence_source;
    // Three single bytes end at offset 3, so one byte of padding puts this at offset 4 and the
    // struct at 8 bytes.
    uint32_t sequence_number;
} InputEvent;

#ifdef __cplusplus
}
#endif
