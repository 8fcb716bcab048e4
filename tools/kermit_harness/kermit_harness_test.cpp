// The sender against real Kermit receivers (G-Kermit and C-Kermit), and the
// co-processor model's receiver against G-Kermit as sender, each case over a
// fresh pseudo-terminal pair.
#include "kermit_harness/kermit_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "kermit_host_runtime.h"

namespace kermit_harness {
namespace {

namespace fs = std::filesystem;

// Longest silence allowed between two reads; a transfer as a whole may take longer.
constexpr int kIdleMs = 15000;

// The standard fixes the output of mt19937 for a given seed, so a case sends the same bytes on
// every run.
Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A file that cannot be opened reads as empty.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& p) {
    Bytes b = read_file(p);
    return std::string(b.begin(), b.end());
}

// A directory for one transfer, removed with all its contents at the end of the scope.
class TempDir {
  public:
    TempDir() {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/kermit_peer_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct FileCase {
    const char* name;
    Bytes data;
};

// Encoded data per packet for the receivers' negotiated length is checked
// separately; these cover the sizes and contents that matter.
std::vector<FileCase> file_cases(uint32_t one_packet) {
    // Each of the 256 values appears four times; the cast below wraps the index at 256.
    Bytes every(256 * 4);
    for (size_t i = 0; i < every.size(); i++)
        every[i] = static_cast<uint8_t>(i);
    // The one-byte case is a carriage return, which also ends a packet on the line and so must
    // travel prefixed. 'A' is sent as itself, so one_packet of them give exactly that many encoded
    // bytes.
    return {
        {"empty", {}},
        {"one byte", {0x0D}},
        {"exactly one packet", Bytes(one_packet, 'A')},
        {"many packets", random_bytes(200 * 1024, 1)},
        {"every byte value", every},
        {"2 MiB random", random_bytes(2 * 1024 * 1024, 2)},
    };
}

enum class Receiver { GKermit, CKermit };

// What both sides report about one transfer: the sender's result, and the peer's exit status,
// stored file and log.
struct Outcome {
    Result sent;
    int exit_status;
    Bytes received;
    std::string log;
};

Outcome send_to(Receiver receiver, const Bytes& file) {
    TempDir dir;
    PtyPair pty;
    fs::path log = dir.path() / "peer.log";
    std::vector<std::string> argv;
    // G-Kermit talks over its standard input and output, while C-Kermit is told to open the slave
    // by its path.
    bool stdio = receiver == Receiver::GKermit;
    if (receiver == Receiver::GKermit) {
        argv = {"gkermit", "-r", "-i", "-w", "-P"};
    } else {
        argv = {"kermit", "-Y", "-B", "-C",
                "set line " + pty.slave_path() +
                    ", set carrier-watch off, set flow none, set file type binary, set file names "
                    "literal,"
                    " set receive pathnames off, receive, exit"};
    }
    Outcome out;
    {
        // The inner scope ends the peer before its output is read, so the stored file and the log
        // are no longer being written.
        Peer peer(argv, dir.path().string(), pty, stdio, log.string());
        if (!stdio) {
            EXPECT_TRUE(peer.wait_until_open(pty.slave_path(), 10000, 500))
                << "never opened the line";
        }
        out.sent = send_file(pty.master(), file, kIdleMs);
        out.exit_status = peer.wait(10000);
    }
    // The sender announces one fixed file name whatever it sends, so each case looks for the same
    // file.
    out.received = read_file(dir.path() / "FIRMWA.RPS");
    out.log = read_text(log);
    return out;
}

class RealReceiver : public ::testing::TestWithParam<Receiver> {};

TEST_P(RealReceiver, DeliversFilesIntact) {
    // The receiver's extended length, learnt from an empty transfer, sizes the
    // one-packet case.
    kermit_host::set_log_echo(getenv("KERMIT_LOG") != nullptr);
    // Asserted and not just expected, because the negotiated length sizes a case below.
    Outcome probe = send_to(GetParam(), {});
    ASSERT_TRUE(probe.sent.ok) << probe.sent.error << "\n" << probe.log;
    // The smallest length the sender accepts: a prefixed byte takes two characters and the check a
    // third.
    ASSERT_GE(probe.sent.max_ext_length, 3u);
    // The check character is part of the extended length, so one less is left for data: 499 of
    // 500.
    for (const FileCase& c : file_cases(probe.sent.max_ext_length - 1)) {
        SCOPED_TRACE(c.name);
        Outcome out = send_to(GetParam(), c.data);
        EXPECT_TRUE(out.sent.ok) << out.sent.error << "\n" << out.log;
        EXPECT_EQ(out.exit_status, 0) << out.log;
        EXPECT_EQ(out.received.size(), c.data.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not make the framework print the
        // vectors.
        EXPECT_TRUE(out.received == c.data) << "contents differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, RealReceiver,
                         ::testing::Values(Receiver::GKermit, Receiver::CKermit),
                         [](const auto& info) {
                             // Becomes part of the test name, where googletest allows only
                             // letters, digits and underscores.
                             return info.param == Receiver::GKermit ? "gkermit" : "ckermit";
                         });

// G-Kermit sends, the co-processor model receives.
TEST(ModelReceiver, AcceptsWhatGKermitSends) {
    Bytes every(256 * 4);
    for (size_t i = 0; i < every.size(); i++)
        every[i] = static_cast<uint8_t>(i);
    // 0x23 is '#', the prefix character itself, which has to be quoted to arrive as data. A zero
    // byte is a control character and takes two characters on the line.
    std::vector<FileCase> cases = {
        {"one byte", {0x23}},
        {"every byte value", every},
        {"runs that double", Bytes(20000, 0x00)},
        {"1 MiB random", random_bytes(1024 * 1024, 3)},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            // The block closes the file, so its contents are flushed before G-Kermit opens it.
            std::ofstream f(dir.path() / "image.rps", std::ios::binary);
            f.write(reinterpret_cast<const char*>(c.data.data()),
                    static_cast<std::streamsize>(c.data.size()));
        }
        PtyPair pty;
        fs::path log = dir.path() / "peer.log";
        Result got;
        int status;
        {
            Peer peer({"gkermit", "-s", "image.rps", "-i"}, dir.path().string(), pty, true,
                      log.string());
            // The receiver runs in this process and must finish before the wait, since G-Kermit
            // cannot end without its answers.
            got = receive_file(pty.master(), kIdleMs);
            status = peer.wait(10000);
        }
        EXPECT_TRUE(got.ok) << got.error << "\n" << read_text(log);
        EXPECT_EQ(status, 0) << read_text(log);
        EXPECT_TRUE(got.file == c.data) << "contents differ: " << got.file.size() << " bytes";
    }
}

}  // namespace
}  // namespace kermit_harness
