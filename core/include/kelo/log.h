// The log: one coloured line per call, handed to every registered handler.
//
// Line: "<tick> <colour>[<letter>][<tag>] \e[0m<message>\r\n". Lines of
// different threads never interleave (a recursive mutex is held across the
// line). The threshold starts at Info.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t KeloLogLevel;
enum {
    KeloLogLevelDefault = 0,
    KeloLogLevelNone = 1,
    KeloLogLevelError = 2,
    KeloLogLevelWarn = 3,
    KeloLogLevelInfo = 4,
    KeloLogLevelDebug = 5,
    KeloLogLevelTrace = 6,
};

typedef void (*KeloLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same when both members are equal.
typedef struct {
    KeloLogHandlerCallback callback;
    void* context;
} KeloLogHandler;

// Level Info, the recursive mutex, no handler. Called by kelo_init.
void kelo_log_init(void);

// Adds at the head (called first). False when the same handler is already
// registered. A null callback is fatal. Not from interrupts.
bool kelo_log_add_handler(KeloLogHandler handler);

// Removes every equal handler; true when one was removed.
bool kelo_log_remove_handler(KeloLogHandler handler);

// Raw writes. From an interrupt or with interrupts masked they go straight to
// the handlers, and are dropped while a thread holds the log (mid-line).
void kelo_log_tx(const uint8_t* data, size_t size);
// A null text is fatal.
void kelo_log_puts(const char* data);
// Unsigned decimal, no padding.
void kelo_log_putu32(uint32_t data);
// Lower-case hexadecimal, no prefix, no leading zeros.
void kelo_log_puthex32(uint32_t data);

// One log line. Levels above the threshold cost one comparison. From an
// interrupt (where the log mutex cannot be taken) the line is dropped.
void kelo_log_print_format(KeloLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Default sets Info; a value above Trace is fatal.
void kelo_log_set_level(KeloLogLevel level);
KeloLogLevel kelo_log_get_level(void);

#define KELO_LOG_E(tag, format, ...) \
    kelo_log_print_format(KeloLogLevelError, tag, format, ##__VA_ARGS__)
#define KELO_LOG_W(tag, format, ...) \
    kelo_log_print_format(KeloLogLevelWarn, tag, format, ##__VA_ARGS__)
#define KELO_LOG_I(tag, format, ...) \
    kelo_log_print_format(KeloLogLevelInfo, tag, format, ##__VA_ARGS__)
#define KELO_LOG_D(tag, format, ...) \
    kelo_log_print_format(KeloLogLevelDebug, tag, format, ##__VA_ARGS__)
#define KELO_LOG_T(tag, format, ...) \
    kelo_log_print_format(KeloLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
