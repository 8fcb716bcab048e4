/*
 * Receives one file over Kermit, a byte at a time. feed() walks through the packet fields while
 * keeping a running sum, and hands a packet with a good check to handle_packet(), which acts on
 * its type and builds the reply with answer(). The expected sequence number advances only when a
 * packet is accepted, and the reply is kept so that a repeated packet is answered without being
 * processed twice. Once a session is done or aborted, further bytes are ignored.
 */
#include "sim/models/kermit_receiver.h"

namespace sim::si917 {
namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kQctl = '#';

// Shifts 0 to 94 into the printable range 32 to 126, so header fields never look like control
// characters.
uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}
// A byte below 32 wraps to a huge value: 0x0D gives 0xFFFFFFED. The upper limit on the normal
// length then rejects it.
uint32_t unchar(uint8_t c) {
    return static_cast<uint32_t>(c) - 32;
}
// Folds bits 6 and 7 of the sum into its low six bits. A sum of 197 gives 197 + 3 = 200, then 200
// & 63 = 8, sent as 40, the character '('.
uint8_t check1(uint32_t s) {
    return tochar((s + ((s >> 6) & 3)) & 63);
}

}  // namespace

// 9024 is 94 * 95 + 94, the most that two base-95 digits can express.
KermitReceiver::KermitReceiver(uint32_t max_ext_length)
    : max_ext_length_(max_ext_length > 9024 ? 9024 : max_ext_length) {}

std::vector<uint8_t> KermitReceiver::answer(char type, uint8_t seq, const std::string& data,
                                            bool corrupt) {
    std::vector<uint8_t> p;
    p.reserve(data.size() + 6);
    p.push_back(kMark);
    // The length counts sequence, type and check as well as the data, so an empty acknowledgement
    // has length 3, sent as '#'. Data must stay within 91 bytes to fit a normal packet.
    p.push_back(tochar(static_cast<uint32_t>(data.size()) + 3));
    p.push_back(tochar(seq));
    p.push_back(static_cast<uint8_t>(type));
    for (char c : data)
        p.push_back(static_cast<uint8_t>(c));
    uint32_t s = 0;
    // Starts at 1 because the mark is not part of the sum.
    for (size_t i = 1; i < p.size(); i++)
        s += p[i];
    uint8_t check = check1(s);
    // Adding one modulo 64 always gives a different check that is still a printable character.
    p.push_back(corrupt ? tochar((unchar(check) + 1) & 63) : check);
    p.push_back(kCr);
    return p;
}

std::vector<uint8_t> KermitReceiver::nak() {
    naks_sent_++;
    // Asks for the packet still awaited, whatever number the damaged one carried. It is not stored
    // as the last answer, so a repeat of the previous packet still gets its own reply.
    return answer('N', expected_seq_, "");
}

void KermitReceiver::decode_into_file() {
    for (size_t i = 0; i < data_.size(); i++) {
        uint8_t c = data_[i];
        if (c == kQctl && i + 1 < data_.size()) {
            uint8_t n = data_[++i];
            uint8_t low = n & 0x7F;
            // "#M" becomes 0x0D and "#?" becomes 0x7F, while "##" stays '#', as 0x23 lies outside
            // the range. Testing only seven bits but flipping bit 6 of the whole byte keeps the
            // top bit.
            file_.push_back((low >= 0x3F && low <= 0x5F) ? static_cast<uint8_t>(n ^ 64) : n);
        } else {
            file_.push_back(c);
        }
    }
}

std::vector<uint8_t> KermitReceiver::handle_packet() {
    // Tested before the sequence number, so the sender can abort at any point.
    if (type_ == 'E') {
        error_.assign(data_.begin(), data_.end());
        state_ = State::Aborted;
        return {};
    }
    // A repeat of the packet answered last: its answer was lost, send it again.
    if (seq_ == ((expected_seq_ + 63) % 64) && !last_answer_.empty())
        return last_answer_;
    // With 5 expected, 4 counts as a repeat and any other number is refused.
    if (seq_ != expected_seq_)
        return nak();

    std::vector<uint8_t> reply;
    switch (type_) {
        case 'S': {
            // The fields are recognised by position, so their order is fixed. The last two carry
            // the extended length in base 95: 9024 is sent as 94 and 94.
            const std::string params = {
                static_cast<char>(tochar(94)),  // longest normal packet
                static_cast<char>(tochar(5)),   // time-out for us
                static_cast<char>(tochar(0)),
                '@',                             // no padding
                static_cast<char>(tochar(kCr)),  // end of line
                static_cast<char>(kQctl),
                'N',
                '1',                           // no 8th-bit prefix, check 1
                ' ',                           // no repeat counts
                static_cast<char>(tochar(2)),  // long packets
                static_cast<char>(tochar(0)),  // no windows
                static_cast<char>(tochar(max_ext_length_ / 95)),
                static_cast<char>(tochar(max_ext_length_ % 95)),
            };
            state_ = State::Receiving;
            reply = answer('Y', seq_, params);
            break;
        }
        case 'F':
            file_name_.assign(data_.begin(), data_.end());
            file_.clear();
            file_complete_ = false;
            reply = answer('Y', seq_, "");
            break;
        case 'D': {
            data_packets_++;
            // Returns before decoding and before the sequence advances, so the resent packet is
            // stored just once. That resend counts as the next data packet, so the fault hits one
            // time only.
            if (nak_data_packet == data_packets_)
                return nak();
            decode_into_file();
            reply = answer('Y', seq_, "", corrupt_data_packet == data_packets_);
            break;
        }
        case 'Z':
            // A single 'D' tells the receiver to discard the file, so it does not count as
            // complete.
            file_complete_ = !(data_.size() == 1 && data_[0] == 'D');
            reply = answer('Y', seq_, "");
            break;
        case 'B':
            state_ = State::Done;
            reply = answer('Y', seq_, "");
            break;
        case 'A':
        case 'X':
            reply = answer('Y', seq_, "");
            break;
        default:
            error_ = std::string("Unexpected packet type ") + static_cast<char>(type_);
            state_ = State::Aborted;
            return answer('E', seq_, error_);
    }
    // Only accepted packets get here. Sequence numbers have six bits, so 63 is followed by 0.
    expected_seq_ = (expected_seq_ + 1) % 64;
    last_answer_ = reply;
    return reply;
}

std::vector<uint8_t> KermitReceiver::feed(uint8_t c) {
    if (state_ == State::Done || state_ == State::Aborted)
        return {};
    // A mark always starts a new packet, whatever came before.
    if (c == kMark) {
        rx_ = Rx::Len;
        sum_ = 0;
        data_.clear();
        return {};
    }
    // The check byte is not part of its own sum, and bytes between packets belong to no packet.
    if (rx_ != Rx::Mark && rx_ != Rx::Check)
        sum_ += c;
    switch (rx_) {
        case Rx::Mark:
            return {};
        case Rx::Len: {
            uint32_t len = unchar(c);
            // Length 0 announces an extended packet, whose real length follows the type.
            extended_ = len == 0;
            if (!extended_ && (len < 3 || len > 94)) {
                rx_ = Rx::Mark;
                return nak();
            }
            length_ = extended_ ? 0 : len - 3;
            rx_ = Rx::Seq;
            return {};
        }
        case Rx::Seq:
            seq_ = static_cast<uint8_t>(unchar(c) & 63);
            rx_ = Rx::Type;
            return {};
        case Rx::Type:
            type_ = c;
            // A packet without data must skip the Data state, which is left only after a byte has
            // been added.
            rx_ = extended_ ? Rx::LenX1 : (length_ ? Rx::Data : Rx::Check);
            return {};
        case Rx::LenX1:
            lenx1_ = c;
            rx_ = Rx::LenX2;
            return {};
        case Rx::LenX2: {
            uint32_t len = unchar(lenx1_) * 95 + unchar(c);
            if (len < 1 || len > max_ext_length_) {
                rx_ = Rx::Mark;
                return nak();
            }
            // The length includes the one check byte. "*R" stands for 10 * 95 + 50 = 1000, so 999
            // data bytes follow.
            length_ = len - 1;
            rx_ = Rx::HCheck;
            return {};
        }
        case Rx::HCheck: {
            // The header check covers the five header bytes, not itself.
            uint32_t header_sum = sum_ - c;
            // Checked before any data is taken, so a damaged length cannot swallow the packets
            // behind it. sum_ keeps the header check, because the final check covers it.
            if (c != check1(header_sum)) {
                rx_ = Rx::Mark;
                return nak();
            }
            rx_ = length_ ? Rx::Data : Rx::Check;
            return {};
        }
        case Rx::Data:
            if (c == kCr) {
                // A line end inside the data: the packet was cut short.
                rx_ = Rx::Mark;
                return nak();
            }
            data_.push_back(c);
            if (data_.size() == length_)
                rx_ = Rx::Check;
            return {};
        case Rx::Check:
            // Back to hunting for a mark before judging the packet, so the line end that follows
            // is skipped either way.
            rx_ = Rx::Mark;
            if (c != check1(sum_))
                return nak();
            return handle_packet();
    }
    return {};
}

}  // namespace sim::si917
