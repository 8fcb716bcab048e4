#include "fkermit/fkermit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kermit_host_runtime.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t tochar(unsigned x) {
    return static_cast<uint8_t>(x + 32);
}

uint8_t check1(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; i++)
        s += p[i];
    return tochar((s + ((s >> 6) & 3)) & 63);
}

// A packet as this test's own decoder reads it back from the sent bytes.
struct Sent {
    char type;
    unsigned seq;
    Bytes data;     // raw data field
    size_t length;  // length field value (normal) or data + check (extended)
    bool extended;
};

// Decodes the sender's output and checks every frame's marks and checks.
std::vector<Sent> parse_all(const Bytes& out) {
    std::vector<Sent> packets;
    size_t i = 0;
    while (i < out.size()) {
        EXPECT_EQ(out[i], 0x01) << "at " << i;
        Sent p{};
        p.seq = out[i + 2] - 32u;
        p.type = static_cast<char>(out[i + 3]);
        size_t start = i + 1;
        size_t data_at;
        size_t n;
        if (out[i + 1] == 0x20) {
            p.extended = true;
            p.length = (out[i + 4] - 32u) * 95 + (out[i + 5] - 32u);
            EXPECT_EQ(out[i + 6], check1(&out[start], 5));
            data_at = i + 7;
            n = p.length - 1;
        } else {
            p.length = out[i + 1] - 32u;
            data_at = i + 4;
            n = p.length - 3;
        }
        p.data.assign(out.begin() + data_at, out.begin() + data_at + n);
        EXPECT_EQ(out[data_at + n], check1(&out[start], data_at + n - start));
        EXPECT_EQ(out[data_at + n + 1], 0x0D);
        packets.push_back(p);
        i = data_at + n + 2;
    }
    return packets;
}

Bytes decode_data(const Bytes& d) {
    Bytes r;
    for (size_t i = 0; i < d.size(); i++) {
        if (d[i] == '#') {
            uint8_t c = d[++i];
            r.push_back(c == '#' ? c : static_cast<uint8_t>(c ^ 64));
        } else {
            r.push_back(d[i]);
        }
    }
    return r;
}

Bytes packet(char type, unsigned seq, const std::string& data) {
    Bytes p = {0x01, tochar(static_cast<unsigned>(data.size()) + 3), tochar(seq),
               static_cast<uint8_t>(type)};
    for (char c : data)
        p.push_back(static_cast<uint8_t>(c));
    p.push_back(check1(&p[1], p.size() - 1));
    p.push_back(0x0D);
    return p;
}

// Send-Init acknowledgement fields of a receiver.
std::string init_ack(unsigned maxl, unsigned maxlx) {
    std::string f = {char(tochar(maxl)),
                     '"',
                     ' ',
                     '@',
                     '-',
                     '#',
                     'N',
                     '1',
                     ' ',
                     '"',
                     ' ',
                     char(tochar(maxlx / 95)),
                     char(tochar(maxlx % 95))};
    return f;
}

struct Peer {
    Bytes file;
    size_t pos = 0;
    int64_t size_override = -2;  // -2: the real size
    // Bytes before this offset are still delivered; the read that starts at it returns -1. Zero
    // makes the first read fail.
    size_t fail_read_at = SIZE_MAX;
    // Subtracted from the count that send reports, although the bytes are still recorded in full.
    int32_t send_shortfall = 0;
    Bytes out;
    size_t reads = 0;

    static int32_t read(void* ctx, uint8_t* buf, int32_t len) {
        auto* p = static_cast<Peer*>(ctx);
        p->reads++;
        if (p->pos >= p->fail_read_at)
            return -1;
        size_t n = std::min<size_t>(len, p->file.size() - p->pos);
        n = std::min(n, p->fail_read_at - p->pos);
        if (n)
            memcpy(buf, p->file.data() + p->pos, n);
        p->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t send(void* ctx, const uint8_t* buf, int32_t len) {
        auto* p = static_cast<Peer*>(ctx);
        p->out.insert(p->out.end(), buf, buf + len);
        return len - p->send_shortfall;
    }
    static int64_t size(void* ctx) {
        auto* p = static_cast<Peer*>(ctx);
        return p->size_override == -2 ? static_cast<int64_t>(p->file.size()) : p->size_override;
    }
};

const kermit_io_t kIo = {Peer::read, Peer::send, Peer::size};

class KermitTest : public ::testing::Test {
  protected:
    void SetUp() override { k = kermit_alloc(&kIo, &peer); }
    void TearDown() override { kermit_free(k); }

    bool feed(const Bytes& b) { return kermit_feed_serial_data(k, b.data(), b.size()); }

    // Acknowledges every packet the sender emits until it is done or fails.
    // Returns the packets it saw.
    std::vector<Sent> run(const std::string& params, bool* ok) {
        peer.out.clear();
        EXPECT_TRUE(kermit_start(k, 2));
        std::vector<Sent> all;
        size_t consumed = 0;
        *ok = true;
        bool first = true;
        while (kermit_is_active(k)) {
            std::vector<Sent> fresh = parse_all(Bytes(peer.out.begin() + consumed, peer.out.end()));
            consumed = peer.out.size();
            if (fresh.empty()) {
                *ok = false;
                break;
            }
            all.insert(all.end(), fresh.begin(), fresh.end());
            const Sent& last = fresh.back();
            if (last.type == 'E') {
                *ok = false;
                break;
            }
            if (!feed(packet('Y', last.seq, first ? params : ""))) {
                *ok = false;
                std::vector<Sent> after =
                    parse_all(Bytes(peer.out.begin() + consumed, peer.out.end()));
                all.insert(all.end(), after.begin(), after.end());
                break;
            }
            first = false;
        }
        return all;
    }

    // The sender is given this object's address in SetUp, so tests start afresh by assigning a new
    // Peer to it, never by using another object.
    Peer peer;
    kermit_t* k = nullptr;
};

TEST(KermitCodec, ChecksumAndPrefixing) {
    const uint8_t ack[] = {0x23, 0x20, 0x59};
    EXPECT_EQ(kermit_checksum(ack, 3), 0x3E);

    struct Case {
        uint8_t in;
        Bytes out;
    } cases[] = {
        {0x0D, {0x23, 0x4D}}, {0x7F, {0x23, 0x3F}}, {0x23, {0x23, 0x23}},
        {0x9B, {0x23, 0xDB}}, {0x00, {0x23, 0x40}}, {0x80, {0x23, 0xC0}},
        {0xFF, {0xFF}},       {0x41, {0x41}},       {0xA3, {0xA3}},
    };
    for (const Case& c : cases) {
        uint8_t buf[2];
        size_t n = kermit_encode_data(&c.in, 1, buf);
        EXPECT_EQ(Bytes(buf, buf + n), c.out) << "byte " << int(c.in);
    }
}

TEST_F(KermitTest, SendInitCarriesThisSidesParameters) {
    ASSERT_TRUE(kermit_start(k, 2));
    const Bytes expected = {0x01, 0x30, 0x20, 'S',  0x7E, 0x22, 0x20, 0x40, 0x2D,
                            0x23, 0x4E, 0x31, 0x20, 0x22, 0x20, 0x7E, 0x7E};
    ASSERT_EQ(peer.out.size(), expected.size() + 2);
    EXPECT_EQ(Bytes(peer.out.begin(), peer.out.begin() + expected.size()), expected);
    EXPECT_EQ(peer.out.back(), 0x0D);
    EXPECT_TRUE(kermit_is_active(k));
}

TEST_F(KermitTest, EmptyFileIsSentAsInitHeaderEofBreak) {
    bool ok;
    auto p = run(init_ack(94, 9024), &ok);
    ASSERT_TRUE(ok);
    std::string types;
    for (auto& s : p)
        types += s.type;
    EXPECT_EQ(types, "SFZB");
    EXPECT_EQ(std::string(p[1].data.begin(), p[1].data.end()), "FIRMWA.RPS");
    for (size_t i = 0; i < p.size(); i++)
        EXPECT_EQ(p[i].seq, i);
    EXPECT_FALSE(kermit_is_active(k));
}

// File contents survive the encoding, packets never exceed the receiver's
// extended length (data plus check), and they are filled close to it.
TEST_F(KermitTest, FilesArriveIntactWithinTheReceiversLength) {
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        Bytes file;
        unsigned maxlx;
    };
    Bytes every(512);
    for (size_t i = 0; i < every.size(); i++)
        every[i] = static_cast<uint8_t>(i);
    Bytes random(300000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    std::vector<Case> cases = {
        {"one byte", {0x0D}, 9024},
        {"every value", every, 9024},
        {"4512 zeros", Bytes(4512, 0), 9024},
        {"random, seq wraps", random, 9024},
        {"random, small receiver", Bytes(random.begin(), random.begin() + 20000), 100},
        {"47 zeros: 94 encoded", Bytes(47, 0), 9024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(k);
        peer = Peer{};
        peer.file = c.file;
        bool ok;
        auto p = run(init_ack(94, c.maxlx), &ok);
        ASSERT_TRUE(ok);
        Bytes got;
        size_t data_packets = 0;
        for (size_t i = 0; i < p.size(); i++) {
            EXPECT_EQ(p[i].seq, i % 64);
            if (p[i].type != 'D')
                continue;
            data_packets++;
            EXPECT_TRUE(p[i].extended);
            EXPECT_LE(p[i].length, c.maxlx);
            Bytes d = decode_data(p[i].data);
            got.insert(got.end(), d.begin(), d.end());
        }
        EXPECT_EQ(got, c.file);
        EXPECT_EQ(p.back().type, 'B');
        // Full packets: within 5 % of the fewest the encoding allows.
        size_t encoded = 0;
        for (uint8_t b : c.file)
            encoded += ((b & 0x60) == 0 || b == 0x7F || b == 0x23) ? 2 : 1;
        size_t fewest = (encoded + c.maxlx - 2) / (c.maxlx - 1);
        EXPECT_LE(data_packets, fewest + fewest / 20 + 1);
    }
}

// 94 encoded bytes plus the check make 95, the first length that carries into the high base-95
// digit: 1 and 0.
TEST_F(KermitTest, NinetyFourEncodedBytesUseLengthCharsOneAndZero) {
    peer.file = Bytes(47, 0);
    bool ok;
    auto p = run(init_ack(94, 9024), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(p[2].type, 'D');
    size_t at = 0;
    // S and F frames precede the first data packet.
    at += p[0].data.size() + 6 + p[1].data.size() + 6;
    EXPECT_EQ(peer.out[at + 4], tochar(1));
    EXPECT_EQ(peer.out[at + 5], tochar(0));
}

// Receiver parameters: blank fields take the protocol's defaults, a
// continued capability field moves the extended lengths, and values this side
// cannot work with are refused before anything else is sent.
TEST_F(KermitTest, ReceiverParameters) {
    struct Case {
        const char* name;
        std::string params;
        bool ok;
        uint32_t maxl;
        uint32_t maxlx;
    };
    std::string blank_lengths = init_ack(94, 9024);
    blank_lengths[0] = ' ';
    blank_lengths[11] = ' ';
    blank_lengths[12] = ' ';
    // Two capability bytes (first with its continuation bit), then window,
    // lengths and further fields as a full-featured receiver sends them.
    std::string continued = init_ack(94, 0);
    continued.resize(9);
    continued += {char(tochar(2 | 8 | 1)),
                  char(tochar(0)),
                  char(tochar(1)),
                  char(tochar(4000 / 95)),
                  char(tochar(4000 % 95)),
                  '0',
                  '_',
                  '_',
                  '_',
                  'U',
                  '8'};
    std::string no_long = init_ack(94, 9024);
    no_long[9] = ' ';
    Case cases[] = {
        {"blank fields", blank_lengths, true, 80, 500},
        {"continued capabilities", continued, true, 94, 4000},
        {"short ack", init_ack(94, 9024).substr(0, 1), false, 94, 500},
        {"maxl too small for header", init_ack(12, 9024), false, 12, 9024},
        {"maxl exactly fits header", init_ack(13, 9024), true, 13, 9024},
        {"ext length 2", init_ack(94, 2), false, 94, 2},
        {"ext length 3", init_ack(94, 3), true, 94, 3},
        {"no long packets", no_long, false, 94, 9024},
        {"corrupt length byte", std::string(init_ack(94, 9024)).replace(11, 1, "\x7f"), false, 94,
         95 * 95 + 94},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(k);
        peer = Peer{};
        peer.file = Bytes(300, 0x55);
        bool ok;
        auto p = run(c.params, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(k->max_packet_length, c.maxl);
        EXPECT_EQ(k->max_ext_packet_length, c.maxlx);
        if (!c.ok) {
            EXPECT_EQ(p.size(), 1u) << "nothing sent after a refused Send-Init";
        } else {
            EXPECT_EQ(p.back().type, 'B');
        }
    }
}

// Malformed or unexpected answers end the transfer with failure, never a read
// outside the packet.
TEST_F(KermitTest, BadAnswersFailTheTransfer) {
    auto frame = [](std::initializer_list<uint8_t> body) {
        Bytes p = {0x01};
        p.insert(p.end(), body);
        return p;
    };
    Bytes bad_check = packet('Y', 0, init_ack(94, 9024));
    bad_check[bad_check.size() - 2] ^= 1;
    Bytes cr_inside = packet('Y', 0, init_ack(94, 9024));
    cr_inside[6] = 0x0D;
    Bytes bad_end = packet('Y', 0, "");
    bad_end.back() = 'x';
    Bytes seq_1f = frame({tochar(3), 0x1F, 'Y'});
    seq_1f.push_back(check1(&seq_1f[1], 3));
    seq_1f.push_back(0x0D);
    struct Case {
        const char* name;
        Bytes answer;
        const char* log;
    } cases[] = {
        {"nak", packet('N', 0, ""), "NAK received"},
        {"nak of next", packet('N', 1, ""), "Broken sequencing"},
        {"wrong sequence", packet('Y', 5, init_ack(94, 9024)), "Broken sequencing"},
        {"error packet", packet('E', 0, "disk full"), "Unsupported packet type: 'E' (45h)"},
        {"bad check", bad_check, "Invalid checksum"},
        {"cr inside data", cr_inside, "Error state"},
        {"bad end", bad_end, "Invalid end of packet"},
        {"length 2", frame({tochar(2), tochar(0), 'Y', 0x3E, 0x0D}),
         "Invalid packet length: 2 < 3"},
        {"length 95", frame({tochar(95), tochar(0), 'Y'}), "Invalid packet length: 95 > 94"},
        {"extended length", frame({0x20, tochar(0), 'Y', tochar(0), tochar(5), 0x40}),
         "Invalid packet length: 0 < 3"},
        {"sequence 0x1f", seq_1f, "Broken sequencing"},
        {"sequence 0xff", frame({tochar(3), 0xFF, 'Y', 0x20, 0x0D}), "Invalid checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_host::clear_log();
        kermit_reset_state(k);
        peer = Peer{};
        ASSERT_TRUE(kermit_start(k, 2));
        size_t sent = peer.out.size();
        // The whole answer plus a trailing byte: the failure must be reported
        // somewhere within it.
        Bytes answer = c.answer;
        answer.push_back(0x01);
        EXPECT_FALSE(feed(answer));
        EXPECT_EQ(peer.out.size(), sent) << "nothing sent after a bad answer";
        EXPECT_TRUE(kermit_is_active(k));
        EXPECT_FALSE(feed({0x01})) << "stays failed";
        EXPECT_TRUE(kermit_host::log_contains(c.log)) << c.log;
    }
}

TEST_F(KermitTest, NoiseBeforeTheMarkIsIgnored) {
    ASSERT_TRUE(kermit_start(k, 2));
    Bytes answer = {'x', 0x0D, 0x00, 0xFF};
    Bytes ack = packet('Y', 0, init_ack(94, 9024));
    answer.insert(answer.end(), ack.begin(), ack.end());
    EXPECT_TRUE(feed(answer));
    EXPECT_EQ(k->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
}

// A read error or a file that ends early is never announced as complete: the
// receiver gets an error packet and the transfer fails.
TEST_F(KermitTest, TruncatedFileIsNotAnnouncedComplete) {
    struct Case {
        const char* name;
        size_t fail_read_at;
        int64_t size;
    } cases[] = {
        {"read error mid-file", 10000, -2},
        {"read error at once", 0, -2},
        {"file shorter than its size", SIZE_MAX, 30001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(k);
        peer = Peer{};
        peer.file = Bytes(30000, 0x41);
        peer.fail_read_at = c.fail_read_at;
        peer.size_override = c.size;
        bool ok;
        auto p = run(init_ack(94, 9024), &ok);
        EXPECT_FALSE(ok);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.back().type, 'E');
        for (auto& s : p)
            EXPECT_NE(s.type, 'Z');
    }
}

TEST_F(KermitTest, ShortSendFailsTheStep) {
    peer.send_shortfall = 1;
    EXPECT_FALSE(kermit_start(k, 2));
    kermit_reset_state(k);
    peer = Peer{};
    ASSERT_TRUE(kermit_start(k, 2));
    // Set only after a good start, so this covers a short write made while answering an
    // acknowledgement.
    peer.send_shortfall = 1;
    EXPECT_FALSE(feed(packet('Y', 0, init_ack(94, 9024))));
}

TEST_F(KermitTest, AckAfterDoneIsRefused) {
    bool ok;
    auto p = run(init_ack(94, 9024), &ok);
    ASSERT_TRUE(ok);
    ASSERT_FALSE(kermit_is_active(k));
    // Repeats the acknowledgement that ended the transfer, so its sequence number is the last one
    // used.
    EXPECT_FALSE(feed(packet('Y', p.back().seq, "")));
}

// EXPECT_DEATH runs its statement in a child process, so the handle here stays valid and started,
// and must still be freed.
TEST(KermitDeathTest, MisuseIsFatal) {
    EXPECT_DEATH(kermit_alloc(nullptr, nullptr), "kelo_check failed");
    Peer peer;
    kermit_t* k = kermit_alloc(&kIo, &peer);
    ASSERT_TRUE(kermit_start(k, 2));
    EXPECT_DEATH(kermit_start(k, 2), "kelo_check failed");
    EXPECT_DEATH(kermit_feed_serial_data(k, nullptr, 1), "kelo_check failed");
    kermit_free(k);
}

}  // namespace
