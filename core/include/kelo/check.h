// Fatal checks. Every broken invariant ends in the one crash routine, which
// prints the crash report on the log output and halts for good.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message codes carried in place of a text.
#define KELO_CRASH_CODE_NONE 0u    // "Fatal Error"
#define KELO_CRASH_CODE_ASSERT 1u  // "kelo_assert failed"
#define KELO_CRASH_CODE_CHECK 2u   // "kelo_check failed"

// What the crash routine stored, left in memory for a debugger.
// On the device the message word is a 32-bit address or code; on the host it
// is pointer-sized.
extern volatile uintptr_t __kelo_check_message;
// r0..r11, then lr (the crash site).
extern volatile uint32_t __kelo_check_registers[13];

// The optional additional crash handler; the default (weak) writes
// "No additional crash handler defined.\r\n". Runs once per crash with
// interrupts masked.
void kelo_crash_handler(void);

#if defined(__arm__)
// Takes the message in r12 so that r0..r11 and lr reach the report untouched.
__attribute__((noreturn)) void __kelo_crash_implementation(void);

#define __kelo_crash_with(message_word)                                           \
    do {                                                                          \
        register uint32_t r12 asm("r12") = (uint32_t)(message_word);              \
        __asm volatile("bl __kelo_crash_implementation" : : "r"(r12) : "memory"); \
        __builtin_unreachable();                                                  \
    } while (0)
#else
// Host build: no general registers to capture; the report shows zeros for
// r0..r11 and the caller's return address as lr.
__attribute__((noreturn, noinline)) void __kelo_crash_implementation(uintptr_t message_word);

#define __kelo_crash_with(message_word) __kelo_crash_implementation((uintptr_t)(message_word))
#endif

// Crashes unconditionally. `kelo_crash(NULL)` (or 0) prints "Fatal Error".
#define kelo_crash(message) __kelo_crash_with(message)

#define __KELO_CHECK_SELECT(_1, _2, NAME, ...) NAME
#define __kelo_check_code(cond)                       \
    do {                                              \
        if (__builtin_expect(!(cond), 0)) {           \
            __kelo_crash_with(KELO_CRASH_CODE_CHECK); \
        }                                             \
    } while (0)
#define __kelo_check_text(cond, message)    \
    do {                                    \
        if (__builtin_expect(!(cond), 0)) { \
            __kelo_crash_with(message);     \
        }                                   \
    } while (0)
#define __kelo_assert_code(cond)                       \
    do {                                               \
        if (__builtin_expect(!(cond), 0)) {            \
            __kelo_crash_with(KELO_CRASH_CODE_ASSERT); \
        }                                              \
    } while (0)

// kelo_check(condition) or kelo_check(condition, "message"): active in every
// build; crashes with "kelo_check failed" or with the given text.
#define kelo_check(...) \
    __KELO_CHECK_SELECT(__VA_ARGS__, __kelo_check_text, __kelo_check_code, unused)(__VA_ARGS__)

// kelo_assert(condition) or kelo_assert(condition, "message"): assertions are
// active in this image; crashes with "kelo_assert failed" or the given text.
#define kelo_assert(...) \
    __KELO_CHECK_SELECT(__VA_ARGS__, __kelo_check_text, __kelo_assert_code, unused)(__VA_ARGS__)

#ifdef __cplusplus
}
#endif
