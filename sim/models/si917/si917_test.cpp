/*
 * Runs Si917 and KermitReceiver against a scripted host in simulated time. Line plays the serial
 * link: it queues bytes and callbacks as timed events, and nothing it has queued happens until
 * run_for, run_until_time or wait_for advances the clock. Host drives a chip through the menu and
 * sends files packet by packet, using the packet builders at the top. The tests check menu texts,
 * answer letters and stored images, with and without faults.
 */
#include "sim/models/si917.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace sim::si917 {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t tochar(unsigned x) {
    return static_cast<uint8_t>(x + 32);
}
// Adds bits 6 and 7 of the sum back in before keeping six bits: a sum of 200 gives 200 + 3 = 203,
// and 203 & 63 = 11, sent as '+'.
uint8_t check1(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; i++)
        s += p[i];
    return tochar((s + ((s >> 6) & 3)) & 63);
}

// Packets as a Kermit sender builds them.
Bytes normal_packet(char type, unsigned seq, const Bytes& data) {
    // The length counts sequence, type, data and check, hence data + 3; two data bytes give 5,
    // sent as '%'. The mark and the closing 0x0D are outside both length and check.
    Bytes p = {0x01, tochar(static_cast<unsigned>(data.size()) + 3), tochar(seq),
               static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(check1(&p[1], p.size() - 1));
    p.push_back(0x0D);
    return p;
}
// The normal length field holds a space, meaning zero, and two base-95 digits carry the real
// length, data plus one check: 9023 data bytes give 9024 = 94 * 95 + 94, the most two digits can
// hold. The header has its own check over five bytes; the last check covers everything after the
// mark, header check included.
Bytes ext_packet(char type, unsigned seq, const Bytes& data) {
    unsigned len = static_cast<unsigned>(data.size()) + 1;
    Bytes p = {
        0x01, 0x20, tochar(seq), static_cast<uint8_t>(type), tochar(len / 95), tochar(len % 95)};
    p.push_back(check1(&p[1], 5));
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(check1(&p[1], p.size() - 1));
    p.push_back(0x0D);
    return p;
}
Bytes encode(const uint8_t* d, size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = d[i];
        // Matches 0x00-0x1F and 0x80-0x9F besides 0x7F, so 0x0D goes out as "#M". A literal '#' is
        // doubled, since it would otherwise be read as a prefix. Other bytes, 0xFF among them, go
        // unchanged.
        if ((b & 0x60) == 0 || b == 0x7F) {
            out.push_back('#');
            out.push_back(b ^ 64);
        } else if (b == '#') {
            out.push_back('#');
            out.push_back('#');
        } else {
            out.push_back(b);
        }
    }
    return out;
}
const Bytes kSendInit = {'~', '"', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ', '~', '~'};

// The line between the model and a scripted host, with device time.
class Line : public Si917Link {
  public:
    Nanoseconds now() override { return t_; }
    void send(const uint8_t* data, size_t size, uint32_t baud) override {
        for (size_t i = 0; i < size; i++) {
            // A byte starts when the one before it has ended and takes ten bit times, about 86.8
            // us at 115200, so text sent in one call still arrives spread out.
            Nanoseconds start = std::max(t_, to_host_free_);
            to_host_free_ = start + 10 * kSecond / baud;
            uint8_t b = data[i];
            at(to_host_free_, [this, b, baud] {
                // host_baud is compared when the byte arrives, not when it was sent, so a host
                // that switches rate early garbles text still on its way.
                if (rates_compatible(host_baud, baud)) {
                    heard.push_back(static_cast<char>(b));
                } else {
                    garbled++;
                }
                heard_bauds.push_back(baud);
            });
        }
    }
    void after(Nanoseconds delay, std::function<void()> fn) override {
        at(t_ + delay, std::move(fn));
    }
    bool rates_compatible(uint32_t listener, uint32_t sender) override {
        double d = static_cast<double>(listener) - sender;
        // Allows 3.75 % of the listener's rate, 4320 baud at 115200.
        return (d < 0 ? -d : d) <= 0.0375 * listener;
    }

    void at(Nanoseconds when, std::function<void()> fn) {
        // seq_ keeps events of the same instant in the order they were added and makes each key
        // unique, so emplace never drops one.
        events_.emplace(std::make_pair(when, seq_++), std::move(fn));
    }
    void run_for(Nanoseconds d) { run_until_time(t_ + d); }
    // Runs events up to and including end. begin() is looked up anew each time because a callback
    // may add events, and t_ is set first so that their delays count from the current event. The
    // clock reaches end even if the queue runs dry.
    void run_until_time(Nanoseconds end) {
        while (!events_.empty() && events_.begin()->first.first <= end) {
            auto it = events_.begin();
            t_ = it->first.first;
            auto fn = std::move(it->second);
            events_.erase(it);
            fn();
        }
        t_ = end;
    }
    // Runs until `text` has been heard (then forgets what was heard), at most
    // `limit` of device time.
    bool wait_for(const std::string& text, Nanoseconds limit = 2 * kSecond) {
        Nanoseconds end = t_ + limit;
        while (heard.find(text) == std::string::npos) {
            if (events_.empty() || events_.begin()->first.first > end) {
                run_until_time(end);
                return false;
            }
            run_until_time(events_.begin()->first.first);
        }
        heard.clear();
        return true;
    }
    // The host sends bytes at `baud`, back to back.
    void host_send(Si917& chip, const Bytes& bytes, uint32_t baud) {
        for (uint8_t b : bytes) {
            Nanoseconds start = std::max(t_, to_chip_free_);
            to_chip_free_ = start + 10 * kSecond / baud;
            at(to_chip_free_, [&chip, b, baud] { chip.on_byte(b, baud); });
        }
    }

    std::string heard;
    std::vector<uint32_t> heard_bauds;
    uint32_t garbled = 0;
    uint32_t host_baud = 115200;

  private:
    Nanoseconds t_ = 0;
    Nanoseconds to_host_free_ = 0;
    Nanoseconds to_chip_free_ = 0;
    uint64_t seq_ = 0;
    std::map<std::pair<Nanoseconds, uint64_t>, std::function<void()>> events_;
};

struct Host {
    Line& line;
    Si917& chip;

    void key(char c) { line.host_send(chip, {static_cast<uint8_t>(c)}, line.host_baud); }

    // Walks the menu up to the send prompt at `baud`.
    void walk_menu(bool nwp, char rate_key, uint32_t baud) {
        // A reset works from any state, so this walk can also begin a further session. A failed
        // ASSERT leaves only this function; the calling test carries on.
        chip.set_reset(true, true);
        line.run_for(20 * kMillisecond);
        chip.set_reset(false, true);
        // A reset puts the chip back at 115200, so the host has to listen there again.
        line.host_baud = 115200;
        ASSERT_TRUE(line.wait_for("Enter 'U'"));
        key('U');
        ASSERT_TRUE(line.wait_for("Change UART Baud Rate\r\n"));
        key('b');
        ASSERT_TRUE(line.wait_for("5 115200\r\n"));
        // The key is queued at the old rate and the leader right behind it at the new one;
        // host_baud changes in between to hear the answer.
        key(rate_key);
        line.host_baud = baud;
        line.host_send(chip, {'U'}, baud);
        ASSERT_TRUE(line.wait_for("Baud Rate was updated successfully!"));
        ASSERT_TRUE(line.wait_for("Enter Next Command"));
        key(nwp ? 'B' : '4');
        ASSERT_TRUE(line.wait_for(nwp ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)"));
        key(nwp ? '0' : '1');
        ASSERT_TRUE(line.wait_for(nwp ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)"));
    }

    // Sends a file as a Kermit sender would, packet by packet, each after the
    // answer to the previous one. Returns the answer types ("Y", "N", or "?"
    // for an answer whose check is wrong), stopping at the first non-"Y".
    std::string send_file(const Bytes& file) {
        std::vector<Bytes> packets = {normal_packet('S', 0, kSendInit),
                                      normal_packet('F', 1, Bytes{'F', 'W'})};
        unsigned seq = 2;
        for (size_t at = 0; at < file.size(); at += 4000) {
            size_t n = std::min<size_t>(4000, file.size() - at);
            packets.push_back(ext_packet('D', seq++ % 64, encode(&file[at], n)));
        }
        packets.push_back(normal_packet('Z', seq++ % 64, {}));
        packets.push_back(normal_packet('B', seq++ % 64, {}));
        std::string answers;
        for (const Bytes& p : packets) {
            line.heard.clear();
            line.host_send(chip, p, line.host_baud);
            line.run_for(static_cast<Nanoseconds>(p.size()) * 10 * kSecond / line.host_baud +
                         5 * kMillisecond);
            const std::string& h = line.heard;
            size_t mark = h.find('\x01');
            // "-" stands for no answer, or one too short to hold a type and a check.
            if (mark == std::string::npos || h.size() < mark + 5)
                return answers + "-";
            size_t len = static_cast<uint8_t>(h[mark + 1]) - 32u;
            // raw starts at the length field. For an answer without data len is 3, so the check
            // covers length, sequence and type, and stands at raw[3].
            const auto* raw = reinterpret_cast<const uint8_t*>(h.data()) + mark + 1;
            bool good = h.size() >= mark + len + 2 && check1(raw, len + 1 - 1) == raw[len];
            answers += good ? h[mark + 3] : '?';
            if (answers.back() != 'Y')
                break;
        }
        return answers;
    }
};

Bytes random_file(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

TEST(Si917, ApplicationModeNeverPrompts) {
    Line line;
    Si917 chip(line);
    chip.set_reset(true, false);
    chip.set_reset(false, false);
    line.run_for(kSecond);
    EXPECT_NE(line.heard.find("application"), std::string::npos);
    EXPECT_EQ(line.heard.find("Enter 'U'"), std::string::npos);
    EXPECT_EQ(chip.mode(), Si917::Mode::Application);
}

// Both image kinds install at each rate the updater uses; the image lands in
// its slot byte for byte, and the leader's echo comes at the new rate.
TEST(Si917, InstallsImagesAtEachRate) {
    struct Case {
        bool nwp;
        char key;
        uint32_t baud;
        ImageKind kind;
        int slot;
    } cases[] = {
        {true, '4', 921600, ImageKind::Nwp, 0},
        {false, '3', 460800, ImageKind::M4, 1},
        {true, '2', 230400, ImageKind::Nwp, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Line line;
        Si917Config config;
        config.install_time = 3 * kSecond;
        Si917 chip(line, config);
        Host host{line, chip};
        host.walk_menu(c.nwp, c.key, c.baud);
        EXPECT_EQ(chip.baud(), c.baud);
        Bytes file = random_file(30000, c.slot + 1);
        // 30000 bytes make eight data packets of up to 4000, and with S, F, Z and B twelve
        // answers.
        EXPECT_EQ(host.send_file(file), "YYYYYYYYYYYY");
        // The install timer began when the last packet was complete, about 5 ms before send_file
        // returned, so the verdict falls after these 2.9 s but within the next 0.2 s.
        EXPECT_FALSE(line.wait_for("Upgradation", 2900 * kMillisecond))
            << "verdict before the install time";
        EXPECT_TRUE(line.wait_for("Upgradation Successful", 200 * kMillisecond));
        const ReceivedImage& image = chip.images().at({c.kind, c.slot});
        EXPECT_TRUE(image.installed);
        EXPECT_EQ(image.data, file);
        EXPECT_EQ(image.baud, c.baud);
    }
}

// Each fault shows the way the updater is meant to notice it, and with
// sessions=1 the next boot-loader session is healthy again.
TEST(Si917, FaultsOnRequest) {
    // S and F are answered first, so a NAK on data packet 2 is the fourth answer. They take 18 + 7
    // = 25 bytes, which puts byte 3000 inside the first data packet. A leading comma leaves the
    // value empty for faults that take none.
    struct Case {
        const char* kind;
        const char* args;
        std::string answers;  // Kermit answers, or "" when the menu fails
        const char* verdict;  // text after the transfer, or "" for none
    } cases[] = {
        {"coproc-nak", "2,sessions=1", "YYYN", ""},
        {"coproc-corrupt", "1,sessions=1", "YY?", ""},
        {"coproc-drop", "3000,sessions=1", "YYN", ""},
        {"coproc-install-fail", ",sessions=1", "YYYYYYYYYYYY", "Upgradation Failed"},
        {"coproc-install-stall", ",sessions=1", "YYYYYYYYYYYY", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Line line;
        Si917Config config;
        std::string error;
        ASSERT_TRUE(parse_fault(c.kind, c.args, &config, &error)) << error;
        Si917 chip(line, config);
        Host host{line, chip};
        Bytes file = random_file(30000, 9);
        host.walk_menu(true, '4', 921600);
        EXPECT_EQ(host.send_file(file), c.answers);
        if (*c.verdict) {
            EXPECT_TRUE(line.wait_for(c.verdict, 5 * kSecond));
        } else {
            EXPECT_FALSE(line.wait_for("Upgradation", 60 * kSecond));
        }
        // A transfer stopped by a NAK leaves no entry in images(), a failed install leaves one
        // marked not installed; count() keeps at() from throwing in the first case.
        EXPECT_FALSE(chip.images().count({ImageKind::Nwp, 0}) &&
                     chip.images().at({ImageKind::Nwp, 0}).installed);
        // The next session is healthy.
        host.walk_menu(true, '4', 921600);
        EXPECT_EQ(host.send_file(file), "YYYYYYYYYYYY");
        EXPECT_TRUE(line.wait_for("Upgradation Successful", 5 * kSecond));
    }
}

TEST(Si917, SilentBootLoaderSaysNothing) {
    Line line;
    Si917Config config;
    config.faults.silent = true;
    Si917 chip(line, config);
    chip.set_reset(true, true);
    chip.set_reset(false, true);
    line.run_for(kSecond);
    line.host_send(chip, {'U', 'b', '4'}, 115200);
    line.run_for(kSecond);
    EXPECT_EQ(line.heard.find_first_not_of('\0'), std::string::npos) << "only the reset glitch";
}

TEST(Si917, RefusedRateStaysAtTheOldRate) {
    Line line;
    Si917Config config;
    std::string error;
    ASSERT_TRUE(parse_fault("coproc-refuse-baud", "921600,sessions=1", &config, &error));
    Si917 chip(line, config);
    Host host{line, chip};
    chip.set_reset(false, true);
    ASSERT_TRUE(line.wait_for("Enter 'U'"));
    host.key('U');
    ASSERT_TRUE(line.wait_for("Change UART Baud Rate\r\n"));
    host.key('b');
    ASSERT_TRUE(line.wait_for("5 115200\r\n"));
    host.key('4');
    // The host switches at once, as after an accepted key. The chip is still at 115200, so it
    // drops this 'U', and its refusal reaches the host garbled.
    line.host_baud = 921600;
    line.host_send(chip, {'U'}, 921600);
    line.run_for(100 * kMillisecond);
    EXPECT_EQ(chip.baud(), 115200u);
    EXPECT_GT(line.garbled, 0u) << "the refusal arrives at the old rate";
    EXPECT_EQ(line.heard.find("updated successfully"), std::string::npos);
    // Next session: 921600 is accepted again.
    host.walk_menu(true, '4', 921600);
    EXPECT_EQ(chip.baud(), 921600u);
}

TEST(Si917, FaultRequestsAreChecked) {
    struct Case {
        const char* kind;
        const char* args;
        bool ok;
    } cases[] = {
        {"coproc-silent", "", true},
        {"coproc-silent", "3", false},
        {"coproc-nak", "", false},
        {"coproc-nak", "0", false},
        {"coproc-nak", "x", false},
        {"coproc-nak", "2,sessions=2", true},
        {"coproc-nak", "2,sessions=", false},
        {"coproc-nak", "2,foo=1", false},
        {"coproc-bogus", "", false},
        {"coproc-drop", "99999999999", false},
    };
    for (const Case& c : cases) {
        Si917Config config;
        std::string error;
        EXPECT_EQ(parse_fault(c.kind, c.args, &config, &error), c.ok) << c.kind << ":" << c.args;
        EXPECT_EQ(error.empty(), c.ok);
    }
}

TEST(KermitReceiver, PacketLimitsChecksAndRepeats) {
    KermitReceiver rx(9024);
    auto feed = [&](const Bytes& p) {
        Bytes reply;
        for (uint8_t b : p) {
            Bytes r = rx.feed(b);
            reply.insert(reply.end(), r.begin(), r.end());
        }
        return reply.size() > 3 ? static_cast<char>(reply[3]) : '-';
    };
    EXPECT_EQ(feed(normal_packet('S', 0, kSendInit)), 'Y');
    EXPECT_EQ(feed(normal_packet('F', 1, {'X'})), 'Y');
    Bytes every(256);
    for (int i = 0; i < 256; i++)
        every[i] = static_cast<uint8_t>(i);
    // Filled with 'a', which needs no prefix. With its check, full is 9024 long, exactly the
    // receiver's limit; too_long is one over.
    Bytes full(9023, 'a');
    Bytes too_long(9024, 'a');
    Bytes bad = ext_packet('D', 2, encode(every.data(), every.size()));
    bad[bad.size() - 2] ^= 1;
    EXPECT_EQ(feed(bad), 'N');
    EXPECT_EQ(feed(ext_packet('D', 2, encode(every.data(), every.size()))), 'Y');
    // The file compared below holds this data once, so a repeat must be answered but not stored
    // again.
    EXPECT_EQ(feed(ext_packet('D', 2, encode(every.data(), every.size()))), 'Y')
        << "repeat re-answered";
    EXPECT_EQ(feed(ext_packet('D', 3, full)), 'Y');
    // Refused packets do not move the sequence on, so Z still goes out as number 4 below.
    EXPECT_EQ(feed(ext_packet('D', 4, too_long)), 'N');
    EXPECT_EQ(feed(ext_packet('D', 9, full)), 'N') << "out of sequence";
    EXPECT_EQ(feed(normal_packet('Z', 4, {})), 'Y');
    EXPECT_EQ(feed(normal_packet('B', 5, {})), 'Y');
    EXPECT_EQ(rx.state(), KermitReceiver::State::Done);
    Bytes expected = every;
    expected.insert(expected.end(), full.begin(), full.end());
    EXPECT_EQ(rx.file(), expected);
    EXPECT_TRUE(rx.file_complete());

    KermitReceiver aborted;
    for (uint8_t b : normal_packet('S', 0, kSendInit))
        aborted.feed(b);
    // An E packet ends the transfer, and its data becomes error().
    for (uint8_t b : normal_packet('E', 1, {'b', 'a', 'd'}))
        aborted.feed(b);
    EXPECT_EQ(aborted.state(), KermitReceiver::State::Aborted);
    EXPECT_EQ(aborted.error(), "bad");
}

}  // namespace
}  // namespace sim::si917
