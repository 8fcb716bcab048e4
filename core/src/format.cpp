// printf-style formatting without floating point, shared by KeloString and
// the log. Output goes through a sink in small batches, so nothing here
// allocates.
#include "kelo/format.h"

#include <stdint.h>
#include <string.h>

namespace {

// kNone stands for a plain int or unsigned argument. The others choose the type that take_signed
// and take_unsigned read.
enum Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff };

// The parsed form of one conversion. A negative precision means that none was given, which differs
// from 0: "%d" of 0 prints "0", while "%.0d" of 0 prints nothing.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    Length length = kNone;
};

class Writer {
  public:
    Writer(KeloFormatSink sink, void* context) : sink_(sink), context_(context) {}
    ~Writer() { flush(); }

    void put(char c) {
        if (used_ == sizeof(buffer_)) {
            flush();
        }
        buffer_[used_++] = c;
        total_++;
    }
    void put(const char* data, size_t size) {
        for (size_t i = 0; i < size; i++) {
            put(data[i]);
        }
    }
    void pad(char c, int count) {
        for (int i = 0; i < count; i++) {
            put(c);
        }
    }
    void flush() {
        if (used_) {
            sink_(buffer_, used_, context_);
            used_ = 0;
        }
    }
    size_t total() const { return total_; }

  private:
    KeloFormatSink sink_;
    void* context_;
    char buffer_[64];
    size_t used_ = 0;
    size_t total_ = 0;
};

// Digits of `value` in `base`, most significant first; returns the count.
int to_digits(uintmax_t value, unsigned base, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[sizeof(uintmax_t) * 8];
    int count = 0;
    do {
        reversed[count++] = digits[value % base];
        value /= base;
    } while (value);
    for (int i = 0; i < count; i++) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

void write_integer(Writer& w, const Spec& spec, uintmax_t magnitude, bool negative, unsigned base,
                   bool upper, const char* prefix) {
    char digits[sizeof(uintmax_t) * 8];
    int digit_count = 0;
    // Precision 0 with the value 0 prints no digits (octal "#" still shows "0").
    if (!(spec.precision == 0 && magnitude == 0)) {
        digit_count = to_digits(magnitude, base, upper, digits);
    }
    char sign = 0;
    if (negative) {
        sign = '-';
    } else if (spec.plus) {
        sign = '+';
    } else if (spec.space) {
        sign = ' ';
    }
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    int zeros = spec.precision > digit_count ? spec.precision - digit_count : 0;
    if (base == 8 && spec.alternate && zeros == 0 && (digit_count == 0 || digits[0] != '0')) {
        zeros = 1;
    }
    int body = digit_count + zeros + (sign ? 1 : 0) + (int)prefix_len;
    int fill = spec.width > body ? spec.width - body : 0;
    bool zero_fill = spec.zero && !spec.left && spec.precision < 0;
    if (!spec.left && !zero_fill) {
        w.pad(' ', fill);
    }
    if (sign) {
        w.put(sign);
    }
    if (prefix_len) {
        w.put(prefix, prefix_len);
    }
    if (zero_fill) {
        w.pad('0', fill);
    }
    w.pad('0', zeros);
    w.put(digits, digit_count);
    if (spec.left) {
        w.pad(' ', fill);
    }
}

void write_text(Writer& w, const Spec& spec, const char* text, size_t len) {
    int fill = spec.width > (int)len ? spec.width - (int)len : 0;
    if (!spec.left) {
        w.pad(' ', fill);
    }
    w.put(text, len);
    if (spec.left) {
        w.pad(' ', fill);
    }
}

intmax_t take_signed(const Spec& spec, va_list& args) {
    switch (spec.length) {
        case kChar:
            return (signed char)va_arg(args, int);
        case kShort:
            return (short)va_arg(args, int);
        case kLong:
            return va_arg(args, long);
        case kLongLong:
            return va_arg(args, long long);
        case kIntMax:
            return va_arg(args, intmax_t);
        case kSize:
            return (intmax_t)va_arg(args, size_t);
        case kPtrDiff:
            return va_arg(args, ptrdiff_t);
        case kNone:
            break;
    }
    return va_arg(args, int);
}

uintmax_t take_unsigned(const Spec& spec, va_list& args) {
    switch (spec.length) {
        case kChar:
            return (unsigned char)va_arg(args, unsigned);
        case kShort:
            return (unsigned short)va_arg(args, unsigned);
        case kLong:
            return va_arg(args, unsigned long);
        case kLongLong:
            return va_arg(args, unsigned long long);
        case kIntMax:
            return va_arg(args, uintmax_t);
        case kSize:
            return va_arg(args, size_t);
        case kPtrDiff:
            return (uintmax_t)va_arg(args, ptrdiff_t);
        case kNone:
            break;
    }
    return va_arg(args, unsigned);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `args` is used through a pointer-free va_copy so that the callers' va_list
// stays valid on every ABI.
size_t format_v(KeloFormatSink sink, void* context, const char* format, va_list& args) {
    Writer w(sink, context);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%') {
                p++;
            }
            w.put(start, (size_t)(p - start));
            continue;
        }
        const char* conversion_start = p++;
        Spec spec;
        for (;; p++) {
            if (*p == '-') {
                spec.left = true;
            } else if (*p == '+') {
                spec.plus = true;
            } else if (*p == ' ') {
                spec.space = true;
            } else if (*p == '#') {
                spec.alternate = true;
            } else if (*p == '0') {
                spec.zero = true;
            } else {
                break;
            }
        }
        if (*p == '*') {
            spec.width = va_arg(args, int);
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            p++;
        } else {
            while (is_digit(*p)) {
                spec.width = spec.width * 10 + (*p++ - '0');
            }
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                spec.precision = va_arg(args, int);
                p++;
            } else {
                spec.precision = 0;
                while (is_digit(*p)) {
                    spec.precision = spec.precision * 10 + (*p++ - '0');
                }
            }
        }
        if (p[0] == 'h' && p[1] == 'h') {
            spec.length = kChar;
            p += 2;
        } else if (p[0] == 'h') {
            spec.length = kShort;
            p++;
        } else if (p[0] == 'l' && p[1] == 'l') {
            spec.length = kLongLong;
            p += 2;
        } else if (p[0] == 'l') {
            spec.length = kLong;
            p++;
        } else if (p[0] == 'j') {
            spec.length = kIntMax;
            p++;
        } else if (p[0] == 'z') {
            spec.length = kSize;
            p++;
        } else if (p[0] == 't') {
            spec.length = kPtrDiff;
            p++;
        }
        char conversion = *p;
        if (!conversion) {
            // A lone '%' at the end is written as it stands.
            w.put(conversion_start, (size_t)(p - conversion_start));
            break;
        }
        p++;
        switch (conversion) {
            case 'd':
            case 'i': {
                intmax_t v = take_signed(spec, args);
                uintmax_t magnitude = v < 0 ? (uintmax_t)0 - (uintmax_t)v : (uintmax_t)v;
                write_integer(w, spec, magnitude, v < 0, 10, false, nullptr);
                break;
            }
            case 'u': {
                Spec unsigned_spec = spec;
                unsigned_spec.plus = unsigned_spec.space = false;
                write_integer(w, unsigned_spec, take_unsigned(spec, args), false, 10, false,
                              nullptr);
                break;
            }
            case 'x':
            case 'X':
            case 'o':
            case 'b': {
                Spec unsigned_spec = spec;
                unsigned_spec.plus = unsigned_spec.space = false;
                uintmax_t v = take_unsigned(spec, args);
                unsigned base = conversion == 'o' ? 8 : conversion == 'b' ? 2 : 16;
                const char* prefix = nullptr;
                if (spec.alternate && v != 0) {
                    prefix = conversion == 'x'   ? "0x"
                             : conversion == 'X' ? "0X"
                             : conversion == 'b' ? "0b"
                                                 : nullptr;
                }
                write_integer(w, unsigned_spec, v, false, base, conversion == 'X', prefix);
                break;
            }
            case 'c': {
                char c = (char)va_arg(args, int);
                write_text(w, spec, &c, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text) {
                    text = "(null)";
                }
                size_t len = 0;
                while (text[len] && (spec.precision < 0 || len < (size_t)spec.precision)) {
                    len++;
                }
                write_text(w, spec, text, len);
                break;
            }
            case 'p': {
                Spec pointer_spec = spec;
                pointer_spec.plus = pointer_spec.space = false;
                uintptr_t v = (uintptr_t)va_arg(args, void*);
                write_integer(w, pointer_spec, v, false, 16, false, "0x");
                break;
            }
            case '%':
                w.put('%');
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                // No floating point in this system: consume the value, show the letter.
                (void)va_arg(args, double);
                w.put(conversion);
                break;
            default:
                // Unknown conversion: written as it stands, no argument consumed.
                w.put(conversion_start, (size_t)(p - conversion_start));
                break;
        }
    }
    w.flush();
    return w.total();
}

// `used` counts the characters stored and stays below `size` whenever `size` is not 0, which
// leaves a place for the terminator.
struct BufferSink {
    char* buffer;
    size_t size;
    size_t used;
};

void buffer_sink(const char* data, size_t size, void* context) {
    BufferSink* b = static_cast<BufferSink*>(context);
    for (size_t i = 0; i < size; i++) {
        if (b->used + 1 < b->size) {
            b->buffer[b->used++] = data[i];
        }
    }
}

}  // namespace

extern "C" size_t kelo_format_v(KeloFormatSink sink, void* context, const char* format,
                                va_list args) {
    va_list copy;
    va_copy(copy, args);
    size_t total = format_v(sink, context, format, copy);
    va_end(copy);
    return total;
}

extern "C" size_t kelo_format_buffer_v(char* buffer, size_t size, const char* format,
                                       va_list args) {
    BufferSink b{buffer, size, 0};
    size_t total = kelo_format_v(buffer_sink, &b, format, args);
    if (size) {
        buffer[b.used] = '\0';
    }
    return total;
}

extern "C" size_t kelo_format_buffer(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t total = kelo_format_buffer_v(buffer, size, format, args);
    va_end(args);
    return total;
}
