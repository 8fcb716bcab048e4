// KeloString: growable, always zero-terminated text. Up to 7 characters live
// inside the object; longer texts in a heap buffer that grows as needed.
//
// Misuse (a null string or text, an index beyond the text) is a fatal check.
// Allocation never fails (the heap crashes on exhaustion).
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloString KeloString;

// Returned by the searches when there is no match.
#define KELO_STRING_FAILURE ((size_t)-1)

KeloString* kelo_string_alloc(void);
KeloString* kelo_string_alloc_set_str(const char* cstr);
KeloString* kelo_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
KeloString* kelo_string_alloc_vprintf(const char* format, va_list args);
void kelo_string_free(KeloString* string);

// The zero-terminated text; valid until the next change of `string`.
const char* kelo_string_get_cstr(const KeloString* string);
size_t kelo_string_size(const KeloString* string);
bool kelo_string_empty(const KeloString* string);
// Byte at `index`; `index` must be below the size.
char kelo_string_get_char(const KeloString* string, size_t index);
// Makes room for at least `alloc` bytes of text (terminator not counted).
void kelo_string_reserve(KeloString* string, size_t alloc);
void kelo_string_reset(KeloString* string);

void kelo_string_set(KeloString* string, const KeloString* source);
void kelo_string_set_str(KeloString* string, const char* cstr);
// Replace the contents by the formatted text; return the formatted length.
int kelo_string_printf(KeloString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int kelo_string_vprintf(KeloString* string, const char* format, va_list args);

void kelo_string_push_back(KeloString* string, char c);
void kelo_string_cat(KeloString* string, const KeloString* other);
void kelo_string_cat_str(KeloString* string, const char* cstr);
// Append the formatted text; return the new total length.
int kelo_string_cat_printf(KeloString* string, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int kelo_string_cat_vprintf(KeloString* string, const char* format, va_list args);

// Byte-wise comparison with the sign of strcmp.
int kelo_string_cmp(const KeloString* s1, const KeloString* s2);
int kelo_string_cmp_str(const KeloString* s1, const char* cstr);
bool kelo_string_start_with_str(const KeloString* string, const char* prefix);
bool kelo_string_end_with_str(const KeloString* string, const char* suffix);
// First occurrence at or after `start` (which may not exceed the size), or
// KELO_STRING_FAILURE.
size_t kelo_string_search_str(const KeloString* string, const char* needle, size_t start);
size_t kelo_string_search_char(const KeloString* string, char c, size_t start);
// Last occurrence at or after `start`, or KELO_STRING_FAILURE.
size_t kelo_string_search_rchar(const KeloString* string, char c, size_t start);

// Keep the first `index` bytes (no change when `index` >= size).
void kelo_string_left(KeloString* string, size_t index);
// Drop the first `index` bytes (all of them when `index` >= size).
void kelo_string_right(KeloString* string, size_t index);
// Remove every byte of the set `chars` from both ends.
void kelo_string_trim(KeloString* string, const char* chars);
// Replace `len` bytes at `pos` by `replacement`; `pos` may not exceed the size,
// `len` is clipped to the end of the text.
void kelo_string_replace_at(KeloString* string, size_t pos, size_t len, const char* replacement);

#ifdef __cplusplus
}
#endif
