// The printf-style formatter shared by KeloString and the log.
//
// Integers (d i u x X o, and b for binary), characters, texts and pointers,
// with flags (- + space # 0), width, precision (also *) and the hh h l ll j z t
// length modifiers. Floating-point conversions are not supported: the
// conversion letter itself is written (and its argument consumed).
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives the output in pieces.
typedef void (*KeloFormatSink)(const char* data, size_t size, void* context);

// Formats into `sink`; returns the number of bytes produced.
size_t kelo_format_v(KeloFormatSink sink, void* context, const char* format, va_list args);

// Formats into `buffer` of `size` bytes (always terminated when size > 0);
// returns the full formatted length, like vsnprintf.
size_t kelo_format_buffer_v(char* buffer, size_t size, const char* format, va_list args);
size_t kelo_format_buffer(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
