// Drives the Kermit sender, and the co-processor model's Kermit receiver, over
// a serial line on the host (a pseudo-terminal or a tty), so that both can be
// checked against real Kermit programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kermit_harness {

using Bytes = std::vector<uint8_t>;

// A fresh raw pseudo-terminal pair: this side holds the master, the peer uses
// the slave (its path, or the open descriptor as its standard input and
// output). Throws std::runtime_error when the system has none to give.
class PtyPair {
  public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slave_path() const { return slave_path_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

// A peer program. With `line_as_stdio` its standard input and output are the
// slave side of `pty`; its standard error goes to `log_path`.
class Peer {
  public:
    Peer(const std::vector<std::string>& argv, const std::string& cwd, const PtyPair& pty,
         bool line_as_stdio, const std::string& log_path);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Waits up to `timeout_ms` for the program to end; its exit status, or
    // -1 when it had to be killed.
    int wait(int timeout_ms);
    // Waits up to `timeout_ms` until the program has `path` open, then
    // `settle_ms` more for it to set the line up (a receiver flushes what
    // arrived before it was ready). False when it never opened it.
    bool wait_until_open(const std::string& path, int timeout_ms, int settle_ms);

  private:
    pid_t pid_ = -1;
};

struct Result {
    bool ok = false;
    std::string error;            // why it failed
    uint32_t max_ext_length = 0;  // the receiver's extended length (sending)
    Bytes file;                   // what arrived (receiving)
    uint64_t line_bytes = 0;      // bytes this side wrote to the line
};

// Sends `file` with the Kermit sender over `fd`, answering the peer's packets
// until the transfer is done, fails, or `idle_timeout_ms` pass without a byte.
Result send_file(int fd, const Bytes& file, int idle_timeout_ms);

// Receives one file with the co-processor model's Kermit receiver over `fd`.
Result receive_file(int fd, int idle_timeout_ms);

// Opens a tty path in raw mode for the command-line tool; -1 on failure.
int open_raw_line(const std::string& path);

}  // namespace kermit_harness
