// Host-side log and fatal-check sinks for running the sender outside the
// simulated device (unit tests and the pseudo-terminal harness), where the
// runtime's own log and crash report need a kernel that is not there.
#pragma once

#include <string>
#include <vector>

namespace kermit_host {

// Every log line since the last clear, as "<letter> <tag>: <message>".
const std::vector<std::string>& log_lines();
void clear_log();
// True when some line contains `text`.
bool log_contains(const std::string& text);
// Lines are also printed on stderr when set (default: off).
void set_log_echo(bool echo);

}  // namespace kermit_host
