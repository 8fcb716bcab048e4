#include "kelo/string.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/format.h"
#include "kelo/memmgr.h"

namespace {
constexpr size_t kInlineCapacity = 7;
}

// Once heap is set the string stays on the heap, even when its text gets short again; capacity
// never shrinks.
struct KeloString {
    char* heap;  // null while the text fits inline
    size_t size;
    size_t capacity;  // usable bytes, terminator not counted
    char inline_text[kInlineCapacity + 1];
};

namespace {

char* data(KeloString* s) {
    return s->heap ? s->heap : s->inline_text;
}
const char* data(const KeloString* s) {
    return s->heap ? s->heap : s->inline_text;
}

void ensure(KeloString* s, size_t capacity) {
    if (capacity <= s->capacity) {
        return;
    }
    // Grow geometrically so repeated appends stay linear.
    size_t grown = s->capacity * 2;
    if (grown < capacity) {
        grown = capacity;
    }
    char* fresh = static_cast<char*>(kelo_malloc(grown + 1));
    memcpy(fresh, data(s), s->size + 1);
    kelo_free(s->heap);
    s->heap = fresh;
    s->capacity = grown;
}

// bytes may point into s, as kelo_string_right and kelo_string_trim do, hence memmove. Such a
// source is never longer than the current text, so ensure() does not move the buffer under it.
void set_bytes(KeloString* s, const char* bytes, size_t size) {
    ensure(s, size);
    memmove(data(s), bytes, size);
    s->size = size;
    data(s)[size] = '\0';
}

void append_bytes(KeloString* s, const char* bytes, size_t size) {
    // `bytes` may point into `s` itself: keep its offset across a reallocation.
    const char* base = data(s);
    bool inside = bytes >= base && bytes <= base + s->size;
    size_t inside_offset = inside ? (size_t)(bytes - base) : 0;
    ensure(s, s->size + size);
    if (inside) {
        bytes = data(s) + inside_offset;
    }
    memmove(data(s) + s->size, bytes, size);
    s->size += size;
    data(s)[s->size] = '\0';
}

void append_sink(const char* bytes, size_t size, void* context) {
    append_bytes(static_cast<KeloString*>(context), bytes, size);
}

bool is_in_set(char c, const char* chars) {
    for (const char* p = chars; *p; p++) {
        if (*p == c) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

KeloString* kelo_string_alloc(void) {
    KeloString* s = static_cast<KeloString*>(kelo_malloc(sizeof(KeloString)));
    // Only capacity is set: heap, size and the inline text must come zeroed from kelo_malloc, as
    // data() and the empty text depend on it.
    s->capacity = kInlineCapacity;
    return s;
}

KeloString* kelo_string_alloc_set_str(const char* cstr) {
    KeloString* s = kelo_string_alloc();
    kelo_string_set_str(s, cstr);
    return s;
}

KeloString* kelo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    KeloString* s = kelo_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

KeloString* kelo_string_alloc_vprintf(const char* format, va_list args) {
    KeloString* s = kelo_string_alloc();
    kelo_string_vprintf(s, format, args);
    return s;
}

void kelo_string_free(KeloString* s) {
    kelo_check(s);
    // The text block goes first, since its pointer lives in the struct.
    kelo_free(s->heap);
    kelo_free(s);
}

const char* kelo_string_get_cstr(const KeloString* s) {
    kelo_check(s);
    return data(s);
}

size_t kelo_string_size(const KeloString* s) {
    kelo_check(s);
    return s->size;
}

bool kelo_string_empty(const KeloString* s) {
    kelo_check(s);
    return s->size == 0;
}

char kelo_string_get_char(const KeloString* s, size_t index) {
    kelo_check(s);
    // The terminator is not readable as a character: index equal to size fails.
    kelo_assert(index < s->size);
    return data(s)[index];
}

void kelo_string_reserve(KeloString* s, size_t alloc) {
    kelo_check(s);
    ensure(s, alloc);
}

void kelo_string_reset(KeloString* s) {
    kelo_check(s);
    // The buffer is kept, so refilling up to the same capacity allocates nothing.
    s->size = 0;
    data(s)[0] = '\0';
}

void kelo_string_set(KeloString* s, const KeloString* source) {
    kelo_check(s && source);
    if (s != source) {
        set_bytes(s, data(source), source->size);
    }
}

void kelo_string_set_str(KeloString* s, const char* cstr) {
    kelo_check(s && cstr);
    set_bytes(s, cstr, strlen(cstr));
}

int kelo_string_printf(KeloString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = kelo_string_vprintf(s, format, args);
    va_end(args);
    return result;
}

int kelo_string_vprintf(KeloString* s, const char* format, va_list args) {
    kelo_check(s && format);
    // The old text is cut before formatting, so the arguments must not point into s.
    kelo_string_reset(s);
    return (int)kelo_format_v(append_sink, s, format, args);
}

void kelo_string_push_back(KeloString* s, char c) {
    kelo_check(s);
    append_bytes(s, &c, 1);
}

void kelo_string_cat(KeloString* s, const KeloString* other) {
    kelo_check(s && other);
    append_bytes(s, data(other), other->size);
}

void kelo_string_cat_str(KeloString* s, const char* cstr) {
    kelo_check(s && cstr);
    append_bytes(s, cstr, strlen(cstr));
}

int kelo_string_cat_printf(KeloString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = kelo_string_cat_vprintf(s, format, args);
    va_end(args);
    return result;
}

int kelo_string_cat_vprintf(KeloString* s, const char* format, va_list args) {
    kelo_check(s && format);
    kelo_format_v(append_sink, s, format, args);
    // Returns the whole length, not the part added: 12 characters plus "-007" gives 16.
    return (int)s->size;
}

int kelo_string_cmp(const KeloString* s1, const KeloString* s2) {
    kelo_check(s1 && s2);
    // strcmp stops at the first zero byte, so anything after an embedded one is not compared.
    return strcmp(data(s1), data(s2));
}

int kelo_string_cmp_str(const KeloString* s1, const char* cstr) {
    kelo_check(s1 && cstr);
    return strcmp(data(s1), cstr);
}

bool kelo_string_start_with_str(const KeloString* s, const char* prefix) {
    kelo_check(s && prefix);
    size_t len = strlen(prefix);
    // The length test comes first so that memcmp stays within the text; an empty prefix matches.
    return len <= s->size && memcmp(data(s), prefix, len) == 0;
}

bool kelo_string_end_with_str(const KeloString* s, const char* suffix) {
    kelo_check(s && suffix);
    size_t len = strlen(suffix);
    return len <= s->size && memcmp(data(s) + s->size - len, suffix, len) == 0;
}

size_t kelo_string_search_str(const KeloString* s, const char* needle, size_t start) {
    kelo_check(s && needle);
    kelo_assert(start <= s->size);
    const char* found = strstr(data(s) + start, needle);
    // The index counts from the beginning of the text, not from start.
    return found ? (size_t)(found - data(s)) : KELO_STRING_FAILURE;
}

size_t kelo_string_search_char(const KeloString* s, char c, size_t start) {
    kelo_check(s);
    kelo_assert(start <= s->size);
    // The range leaves out the terminator, so searching for a zero byte does not find it.
    const void* found = memchr(data(s) + start, c, s->size - start);
    return found ? (size_t)(static_cast<const char*>(found) - data(s)) : KELO_STRING_FAILURE;
}

size_t kelo_string_search_rchar(const KeloString* s, char c, size_t start) {
    kelo_check(s);
    kelo_assert(start <= s->size);
    for (size_t i = s->size; i > start; i--) {
        if (data(s)[i - 1] == c) {
            return i - 1;
        }
    }
    return KELO_STRING_FAILURE;
}

void kelo_string_left(KeloString* s, size_t index) {
    kelo_check(s);
    if (index < s->size) {
        s->size = index;
        data(s)[index] = '\0';
    }
}

void kelo_string_right(KeloString* s, size_t index) {
    kelo_check(s);
    if (index >= s->size) {
        kelo_string_reset(s);
        return;
    }
    set_bytes(s, data(s) + index, s->size - index);
}

void kelo_string_trim(KeloString* s, const char* chars) {
    kelo_check(s && chars);
    size_t begin = 0;
    size_t end = s->size;
    while (begin < end && is_in_set(data(s)[begin], chars)) {
        begin++;
    }
    while (end > begin && is_in_set(data(s)[end - 1], chars)) {
        end--;
    }
    s->size = end;
    data(s)[end] = '\0';
    if (begin) {
        set_bytes(s, data(s) + begin, end - begin);
    }
}

void kelo_string_replace_at(KeloString* s, size_t pos, size_t len, const char* replacement) {
    kelo_check(s && replacement);
    kelo_assert(pos <= s->size);
    if (len > s->size - pos) {
        len = s->size - pos;
    }
    size_t rlen = strlen(replacement);
    // The replacement may come from the string itself.
    KeloString* copy = kelo_string_alloc();
    set_bytes(copy, replacement, rlen);
    size_t new_size = s->size - len + rlen;
    ensure(s, new_size);
    char* d = data(s);
    memmove(d + pos + rlen, d + pos + len, s->size - pos - len + 1);
    memcpy(d + pos, data(copy), rlen);
    s->size = new_size;
    kelo_string_free(copy);
}

}  // extern "C"
