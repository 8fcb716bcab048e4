#include "kelo/log.h"

#include <stdarg.h>

#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/memmgr.h"
#include "kelo/mutex.h"
#include "kelo/string.h"
#include "kernel_port.h"

namespace {

struct HandlerNode {
    KeloLogHandler handler;
    HandlerNode* next;
};

struct KeloLogParams {
    KeloLogLevel log_level;
    KeloMutex* mutex;
    HandlerNode* tx_handlers;
};

KeloLogParams kelo_log;

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed by KeloLogLevel, so the order must follow the enum.
constexpr LevelStyle kStyles[] = {
    {" ", "\x1b[0m"},     // Default
    {" ", "\x1b[0m"},     // None
    {"E", "\x1b[0;31m"},  // Error
    {"W", "\x1b[0;33m"},  // Warn
    {"I", "\x1b[0;32m"},  // Info
    {"D", "\x1b[0;34m"},  // Debug
    {"T", "\x1b[0;35m"},  // Trace
};

// Before the scheduler runs, or while it is suspended, nothing can be waited for.
uint32_t lock_timeout() {
    return kelo_kernel_is_running() ? KeloWaitForever : 0;
}

void lock_list() {
    kelo_check(kelo_mutex_acquire(kelo_log.mutex, lock_timeout()) == KeloStatusOk);
}
void unlock_list() {
    kelo_check(kelo_mutex_release(kelo_log.mutex) == KeloStatusOk);
}

void call_handlers(const uint8_t* data, size_t size) {
    for (HandlerNode* node = kelo_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

}  // namespace

extern "C" void kelo_log_init(void) {
    kelo_log.log_level = KeloLogLevelInfo;
    kelo_log.mutex = kelo_mutex_alloc(KeloMutexTypeRecursive);
    kelo_log.tx_handlers = nullptr;
}

extern "C" bool kelo_log_add_handler(KeloLogHandler handler) {
    kelo_check(handler.callback);
    lock_list();
    bool added = true;
    for (HandlerNode* node = kelo_log.tx_handlers; node; node = node->next) {
        if (node->handler.callback == handler.callback &&
            node->handler.context == handler.context) {
            added = false;
            break;
        }
    }
    if (added) {
        HandlerNode* node = static_cast<HandlerNode*>(kelo_malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = kelo_log.tx_handlers;
        kelo_log.tx_handlers = node;
    }
    unlock_list();
    return added;
}

extern "C" bool kelo_log_remove_handler(KeloLogHandler handler) {
    lock_list();
    bool removed = false;
    HandlerNode** link = &kelo_log.tx_handlers;
    while (*link) {
        HandlerNode* node = *link;
        if (node->handler.callback == handler.callback &&
            node->handler.context == handler.context) {
            *link = node->next;
            kelo_free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock_list();
    return removed;
}

extern "C" void kelo_log_tx(const uint8_t* data, size_t size) {
    if (kelo_kernel_is_irq_or_masked() || !kelo_port_scheduler_started() ||
        kelo_port_scheduler_suspended()) {
        // No waiting possible here: a thread in the middle of a line keeps it.
        if (kelo_log.mutex && kelo_mutex_get_owner(kelo_log.mutex)) {
            return;
        }
        call_handlers(data, size);
        return;
    }
    kelo_check(kelo_mutex_acquire(kelo_log.mutex, KeloWaitForever) == KeloStatusOk);
    call_handlers(data, size);
    kelo_check(kelo_mutex_release(kelo_log.mutex) == KeloStatusOk);
}

extern "C" void kelo_log_puts(const char* data) {
    kelo_check(data);
    size_t size = 0;
    while (data[size]) {
        size++;
    }
    kelo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
}

extern "C" void kelo_log_putu32(uint32_t data) {
    char text[11];
    size_t pos = sizeof(text);
    do {
        text[--pos] = (char)('0' + data % 10);
        data /= 10;
    } while (data);
    kelo_log_tx(reinterpret_cast<const uint8_t*>(text + pos), sizeof(text) - pos);
}

extern "C" void kelo_log_puthex32(uint32_t data) {
    char text[8];
    size_t pos = sizeof(text);
    do {
        text[--pos] = "0123456789abcdef"[data & 0xF];
        data >>= 4;
    } while (data);
    kelo_log_tx(reinterpret_cast<const uint8_t*>(text + pos), sizeof(text) - pos);
}

extern "C" void kelo_log_print_format(KeloLogLevel level, const char* tag, const char* format,
                                      ...) {
    if (level > kelo_log.log_level) {
        return;
    }
    if (kelo_mutex_acquire(kelo_log.mutex, lock_timeout()) != KeloStatusOk) {
        return;
    }
    const LevelStyle& style = kStyles[level];
    KeloString* line = kelo_string_alloc();
    kelo_string_printf(line, "%lu %s[%s][%s] \x1b[0m", (unsigned long)kelo_get_tick(), style.colour,
                       style.letter, tag);
    kelo_log_puts(kelo_string_get_cstr(line));

    kelo_string_reset(line);
    va_list args;
    va_start(args, format);
    kelo_string_vprintf(line, format, args);
    va_end(args);
    kelo_log_puts(kelo_string_get_cstr(line));
    kelo_string_free(line);

    kelo_log_puts("\r\n");
    kelo_mutex_release(kelo_log.mutex);
}

extern "C" void kelo_log_set_level(KeloLogLevel level) {
    kelo_check(level <= KeloLogLevelTrace);
    // Default is stored as Info, so the getter returns Info after it.
    kelo_log.log_level = level == KeloLogLevelDefault ? (KeloLogLevel)KeloLogLevelInfo : level;
}

extern "C" KeloLogLevel kelo_log_get_level(void) {
    return kelo_log.log_level;
}
