/*
 * Connects two Kermit implementations to a file descriptor and pumps bytes until a transfer ends.
 * When sending, bytes read from the line are fed to the sender, which calls back into the small
 * adapter functions here to read the file and write packets. When receiving, each byte goes to the
 * model receiver and its replies are written straight back. The pseudo-terminal and child process
 * classes supply a real program at the other end; the pair must outlive the fork that hands its
 * slave to the child.
 */
#include "kermit_harness/kermit_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "fkermit/fkermit.h"
#include "sim/models/kermit_receiver.h"

namespace kermit_harness {
namespace {

// Turns off echo, signal characters and line-end translation, which would otherwise alter packets
// that hold control bytes. A descriptor that is not a terminal is left as it is, without an error.
void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    // A blocking read returns as soon as one byte is there, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Writes the whole buffer over as many calls as it takes: if 4 of 10 bytes are accepted, the next
// call starts at byte 4 with 6 left. A size of zero succeeds at once.
bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // The master and the tty opened below are non-blocking, so a full line shows up as EAGAIN.
        // The poll result does not matter, because the write is tried again either way.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there, waiting up to `timeout_ms` for the first byte.
// Returns the count, 0 on time-out, -1 when the line is gone.
ssize_t read_some(int fd, uint8_t* buf, size_t size, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r == 0)
        return 0;
    // An interrupted wait counts as nothing read, like a time-out.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    // End of file (a read of 0) is mapped to -1, so that it cannot be mistaken for a time-out.
    return n <= 0 ? -1 : n;
}

// State behind the sender's callbacks during one transfer. The file is borrowed and must outlive
// the kermit_t that uses this context.
struct SendContext {
    int fd;
    const Bytes* file;
    size_t pos = 0;
    uint64_t written = 0;
};

// Hands out the file in order: for a 10-byte file and requests of 4 it returns 4, 4, 2 and then 0,
// which the sender takes as the end of the file.
int32_t file_read(void* ctx, uint8_t* buffer, int32_t length) {
    auto* c = static_cast<SendContext*>(ctx);
    size_t n = std::min<size_t>(static_cast<size_t>(length), c->file->size() - c->pos);
    if (n)
        memcpy(buffer, c->file->data() + c->pos, n);
    c->pos += n;
    return static_cast<int32_t>(n);
}

// The sender compares the result with the packet size, so 0 after a failed write makes it give up.
// Only packets written in full are counted.
int32_t line_send(void* ctx, const uint8_t* buffer, int32_t length) {
    auto* c = static_cast<SendContext*>(ctx);
    if (!write_all(c->fd, buffer, static_cast<size_t>(length)))
        return 0;
    c->written += static_cast<uint64_t>(length);
    return length;
}

// Lets the sender compare the bytes it read with the real size before it declares the end of the
// file.
int64_t file_size(void* ctx) {
    return static_cast<int64_t>(static_cast<SendContext*>(ctx)->file->size());
}

// The initialisers are positional and must follow the field order of kermit_io_t. The sender keeps
// a pointer to this table, so it needs static lifetime.
const kermit_io_t kLineIo = {file_read, line_send, file_size};

}  // namespace

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave cannot be opened until the master has granted and unlocked it, so these calls come
    // first.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error(std::string("no pseudo-terminal: ") + strerror(errno));
    }
    slave_path_ = ptsname(master_);
    // Held open for the life of the pair, so the line does not hang up on the master before the
    // peer opens its end or after it exits.
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0)
        throw std::runtime_error("cannot open " + slave_path_);
    make_raw(slave_);
    make_raw(master_);
    // Only the master becomes non-blocking; a peer that uses the slave as its standard input keeps
    // ordinary blocking reads.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

Peer::Peer(const std::vector<std::string>& argv, const std::string& cwd, const PtyPair& pty,
           bool line_as_stdio, const std::string& log_path) {
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // In the child: every failure leaves through _exit, so the parent's exit handlers and buffered
    // output are not run a second time. Codes 126 and 127 reach the parent through wait().
    if (pid_ == 0) {
        setsid();
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // Opened after the chdir, so a relative log path is taken from the peer's working
        // directory.
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (line_as_stdio) {
            dup2(pty.slave(), 0);
            dup2(pty.slave(), 1);
        } else {
            dup2(null, 0);
            dup2(log, 1);
        }
        dup2(log, 2);
        // The master belongs to the parent; a copy here would keep that end of the line open in
        // the peer.
        close(pty.master());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null pointer after the last argument. It looks args[0] up in PATH.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

// Polls every 10 ms. The deadline is tested after waitpid, so even a time-out of 0 collects a
// program that has already ended. Death by a signal also gives -1.
int Peer::wait(int timeout_ms) {
    if (pid_ < 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Marks the child as collected: a later call returns -1, and neither it nor the
            // destructor can touch a process that reuses the number.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > end)
            break;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    // Collects the killed child so that no zombie stays behind.
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

bool Peer::wait_until_open(const std::string& path, int timeout_ms, int settle_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string fd_dir = "/proc/" + std::to_string(pid_) + "/fd";
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        // With an error code a directory that cannot be opened gives an empty loop and no
        // exception, and the next round tries again.
        for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(entry.path(), link_ec) == path) {
                usleep(static_cast<useconds_t>(settle_ms) * 1000);
                return true;
            }
        }
        usleep(10000);
    }
    return false;
}

// Does nothing after an explicit wait(); otherwise a program that is still running is killed.
Peer::~Peer() {
    if (pid_ > 0)
        wait(0);
}

// The transfer is driven by the replies: kermit_start writes the first packet, and later ones go
// out from inside kermit_feed_serial_data as each acknowledgement completes. The idle limit
// applies to each read, not to the whole transfer.
Result send_file(int fd, const Bytes& file, int idle_timeout_ms) {
    Result result;
    SendContext ctx{fd, &file};
    kermit_t* k = kermit_alloc(&kLineIo, &ctx);
    uint8_t buf[4096];
    if (!kermit_start(k, 5)) {
        result.error = "Send-Init not sent";
    } else {
        while (kermit_is_active(k)) {
            ssize_t n = read_some(fd, buf, sizeof(buf), idle_timeout_ms);
            if (n == 0) {
                result.error = "peer silent";
                break;
            }
            if (n < 0) {
                result.error = "line closed";
                break;
            }
            if (!kermit_feed_serial_data(k, buf, static_cast<size_t>(n))) {
                result.error = "protocol error";
                break;
            }
        }
    }
    // Success is read from the sender's own state, which counts as inactive only after the last
    // acknowledgement. This and the length must be fetched before kermit_free.
    result.ok = !kermit_is_active(k);
    result.max_ext_length = k->max_ext_packet_length;
    result.line_bytes = ctx.written;
    kermit_free(k);
    return result;
}

Result receive_file(int fd, int idle_timeout_ms) {
    Result result;
    sim::si917::KermitReceiver rx;
    uint8_t buf[4096];
    using State = sim::si917::KermitReceiver::State;
    while (rx.state() != State::Done && rx.state() != State::Aborted) {
        ssize_t n = read_some(fd, buf, sizeof(buf), idle_timeout_ms);
        if (n <= 0) {
            result.error = n == 0 ? "peer silent" : "line closed";
            break;
        }
        // Fed one byte at a time, because a packet may end in the middle of the buffer and its
        // reply has to go out then.
        for (ssize_t i = 0; i < n; i++) {
            Bytes reply = rx.feed(buf[i]);
            if (!reply.empty()) {
                write_all(fd, reply.data(), reply.size());
                result.line_bytes += reply.size();
            }
        }
    }
    if (rx.state() == State::Aborted)
        result.error = "aborted: " + rx.error();
    // Reaching the end of the protocol is not enough; the receiver must also consider the file
    // complete. Whatever arrived is returned even when this is false.
    result.ok = rx.state() == State::Done && rx.file_complete();
    result.file = rx.file();
    return result;
}

int open_raw_line(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line
    // from becoming the controlling terminal. The caller closes the descriptor.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0)
        make_raw(fd);
    return fd;
}

}  // namespace kermit_harness
