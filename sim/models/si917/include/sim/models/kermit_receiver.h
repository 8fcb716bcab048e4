// Kermit receiver of the co-processor model: one file per session, normal and
// extended-length packets, block check type 1, control prefixing. It answers
// every complete packet: an acknowledgement, or a negative acknowledgement for
// a packet that arrived damaged. It announces no repeat counts, no eighth-bit
// prefixing and no attributes, so a conforming sender uses none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::si917 {

class KermitReceiver {
  public:
    // `max_ext_length`: longest extended packet accepted (data plus check),
    // announced in the Send-Init answer; at most 9024.
    explicit KermitReceiver(uint32_t max_ext_length = 9024);

    // Faults for tests and the model: the answer to the n-th data packet
    // (counted from 1) is a negative acknowledgement, or an acknowledgement
    // whose check byte is wrong. 0: never.
    uint32_t nak_data_packet = 0;
    uint32_t corrupt_data_packet = 0;

    // Feeds one received byte. Returns the bytes to send back (empty when the
    // byte completes no packet).
    std::vector<uint8_t> feed(uint8_t byte);

    enum class State { Waiting, Receiving, Done, Aborted };
    State state() const { return state_; }
    // File name from the header packet and the data received so far.
    const std::string& file_name() const { return file_name_; }
    const std::vector<uint8_t>& file() const { return file_; }
    // True when the sender announced the file complete (end-of-file without
    // discard).
    bool file_complete() const { return file_complete_; }
    // Error text of an aborted session (the sender's error packet or ours).
    const std::string& error() const { return error_; }
    uint32_t data_packets() const { return data_packets_; }
    uint32_t naks_sent() const { return naks_sent_; }

  private:
    enum class Rx { Mark, Len, Seq, Type, LenX1, LenX2, HCheck, Data, Check };
    std::vector<uint8_t> handle_packet();
    std::vector<uint8_t> answer(char type, uint8_t seq, const std::string& data,
                                bool corrupt = false);
    std::vector<uint8_t> nak();
    void decode_into_file();

    uint32_t max_ext_length_;
    State state_ = State::Waiting;
    Rx rx_ = Rx::Mark;
    bool extended_ = false;
    uint32_t length_ = 0;  // data bytes of the packet being received
    uint8_t seq_ = 0;
    uint8_t type_ = 0;
    uint8_t lenx1_ = 0;
    uint32_t sum_ = 0;  // running block-check sum
    std::vector<uint8_t> data_;

    uint8_t expected_seq_ = 0;
    std::vector<uint8_t> last_answer_;
    std::string file_name_;
    std::vector<uint8_t> file_;
    bool file_complete_ = false;
    std::string error_;
    uint32_t data_packets_ = 0;
    uint32_t naks_sent_ = 0;
};

}  // namespace sim::si917
