// UCPD1 of the microcontroller and a USB Type-C / Power Delivery source on
// the other end of the cable, at message level.
//
// UcpdModel (RM0456): CFGR1, CR, IMR, SR, ICR, TX_ORDSETR, TX_PAYSZR, TXDR,
// RX_ORDSETR, RX_PAYSZR, RXDR. The Type-C voltage state of each CC line comes
// from the source's Rp (default, 1.5 A, 3 A) while the line is enabled in sink
// mode; a change raises TYPECEVTx while that line's detector is on (a change
// made while it is off is raised when it is turned on again). Transmission:
// TXSEND takes TX_PAYSZR bytes through TXIS/TXDR, then the message spends its
// time on the wire at 300 kbit/s (preamble, SOP, 4b5b bytes, CRC, EOP) and
// TXMSGSENT follows; a TXSEND during a reception or another transmission is
// discarded (TXMSGDISC). TXHRST sends Hard Reset (HRSTSENT). Reception needs
// PHYRXEN and PHYCCSEL on the source's line: RXORDDET with the ordered set,
// each byte as RXNE (RXOVR when the previous one was not read), RXMSGEND;
// Hard Reset as RXHRSTDET when enabled in RXORDSETEN. Interrupt line 106.
//
// UsbPdSource: a Type-C source with or without Power Delivery (revision 3.0)
// that behaves as the standard's source policy asks: Source_Capabilities
// tFirstSourceCap after VBUS, repeated every tTypeCSendSourceCap until
// answered by GoodCRC (nCapsCount times, then it stays a plain Type-C source),
// each message retried nRetryCount times without GoodCRC within tReceive, a
// Request expected within tSenderResponse (else Hard Reset), Accept and PS_RDY
// after tSrcTransition with VBUS moved in between, Reject for a request it
// cannot meet, a PPS contract dropped by Hard Reset without a request within
// tPPSTimeout, message ids checked (a repeated id is acknowledged but not
// acted upon), and after any Hard Reset VBUS down to vSafe0V and back within
// tSrcRecover before capabilities start again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

struct SourcePdo {
    bool fixed = true;
    uint32_t min_mv = 5000, max_mv = 5000;  // equal for a fixed supply
    uint32_t max_ma = 3000;
};

struct UsbSourceConfig {
    bool attached = false;        // nothing on the port when false
    bool pd = false;              // Power Delivery, else plain Type-C
    uint32_t typec_ma = 500;      // Rp advertisement: 500, 1500 or 3000
    std::vector<SourcePdo> pdos;  // in the order advertised
    Nanoseconds attach_at = 0;
    Nanoseconds detach_at = 0;  // 0: never
    bool flipped = false;       // the source's CC on CC2
    // Faults.
    bool never_good_crc = false;  // never acknowledges the sink's messages
    bool hard_reset_every_contract = false;
    bool cc_both = false;  // both CC lines show Rp
};

// Parses "pd:5V3A,9V2A,pps3.3-11V3A", "typec:1.5A" or "none"; throws
// std::invalid_argument with a message for the user.
UsbSourceConfig parse_usb_source(const std::string& text);

class UcpdModel;

// The source's view of VBUS, for the charger model.
using VbusCallback = std::function<void(uint32_t mv, uint32_t max_ma)>;

class UsbPdSource {
  public:
    UsbPdSource(const UsbSourceConfig& config, UcpdModel& ucpd, VbusCallback vbus);
    ~UsbPdSource();
    UsbPdSource(const UsbPdSource&) = delete;
    UsbPdSource& operator=(const UsbPdSource&) = delete;

    // What happened, for summaries and tests.
    uint32_t contract_mv() const;  // 0 without a contract
    uint32_t contract_ma() const;
    bool contract_pps() const;
    uint32_t vbus_mv() const;
    uint32_t hard_resets_sent() const;
    uint32_t hard_resets_received() const;
    uint32_t requests() const;
    // Device time at which each contract's PS_RDY was sent, with its voltage.
    const std::vector<std::pair<Nanoseconds, uint32_t>>& contracts() const;
    Nanoseconds attached_at() const;
    // Attach, detach, VBUS changes, contracts and Hard Resets, in order, as
    // (device time, text).
    const std::vector<std::pair<Nanoseconds, std::string>>& events() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

class UcpdModel {
  public:
    UcpdModel();
    ~UcpdModel();
    UcpdModel(const UcpdModel&) = delete;
    UcpdModel& operator=(const UcpdModel&) = delete;

    // Source side: Rp on the lines (0 none, 1 default, 2 1.5 A, 3 3 A).
    void set_rp(uint8_t cc1, uint8_t cc2);
    // Source side: an SOP message (header and objects) or a Hard Reset onto
    // `line` (1 or 2); false when the wire is busy with the sink's message.
    bool source_send(uint8_t line, const std::vector<uint8_t>& bytes);
    void source_hard_reset(uint8_t line);
    // Sink messages and Hard Resets reach this peer at their end on the wire.
    void set_peer(std::function<void(const std::vector<uint8_t>&)> on_message,
                  std::function<void()> on_hard_reset);

    // Fault: the sink's transmissions number `first` (counted from 1) to
    // `first + count - 1` are discarded (TXMSGDISC), as if a reception had
    // just begun.
    void discard_tx(uint32_t first, uint32_t count);

    // Wire time of a message of `bytes` bytes.
    static Nanoseconds wire_time(size_t bytes);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
