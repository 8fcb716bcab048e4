/*
 * Keeps formatted log lines in one process-wide list that tests can search and clear, and turns a
 * fatal check into a message on stderr followed by abort. The logging function appends to that
 * list and the query functions read it, with no locking, so logging and querying belong on one
 * thread.
 */
#include "kermit_host_runtime.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kelo/check.h"
#include "kelo/log.h"

namespace kermit_host {
namespace {

std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
}
bool echo = false;

}  // namespace

const std::vector<std::string>& log_lines() {
    return lines();
}
void clear_log() {
    lines().clear();
}
void set_log_echo(bool on) {
    echo = on;
}

bool log_contains(const std::string& text) {
    for (const std::string& line : lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace kermit_host

extern "C" void kelo_log_print_format(KeloLogLevel level, const char* tag, const char* format,
                                      ...) {
    // Indexed by level: 2 gives 'E', 4 gives 'I', 6 gives 'T', and a level of 7 or more becomes
    // '?'.
    static const char letters[] = "  EWIDT";
    char message[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::string line =
        std::string(1, level < 7 ? letters[level] : '?') + " " + tag + ": " + message;
    if (kermit_host::echo)
        fprintf(stderr, "%s\n", line.c_str());
    kermit_host::lines().push_back(line);
}

// A broken invariant ends the process, as the crash report halts the device.
extern "C" void __kelo_crash_implementation(uintptr_t message_word) {
    // The word is either one of the known codes or the address of a message text, so the codes are
    // compared first.
    const char* text = message_word == KELO_CRASH_CODE_CHECK    ? "kelo_check failed"
                       : message_word == KELO_CRASH_CODE_ASSERT ? "kelo_assert failed"
                       : message_word == KELO_CRASH_CODE_NONE
                           ? "Fatal Error"
                           : reinterpret_cast<const char*>(message_word);
    fprintf(stderr, "crash: %s\n", text);
    abort();
}
