// Model of USART1/2/3/6 and UART4/5 in FIFO mode.
//
// The baud rate comes from BRR, PRESC and OVER8 over the kernel clock the RCC
// model reports (the core clock when the port's selector is SYSCLK). A byte on
// the wire takes ten bit times at that rate (8N1; one more bit with parity or 9
// data bits, one more with two stop bits). FIFOs of 8 entries, TXFNF/TXFE/TC,
// RXFNE, ORE when a byte arrives to a full receive FIFO, FE when the sender's
// rate is off by more than the receiver tolerates, automatic baud-rate detection
// (armed when ABREN rises or by ABRRQ, modes 0-3, ABRF/ABRE), TEACK/REACK after UE, RQR flushes.
// BRR, PRESC and the frame-format bits of CR1 take writes only while UE is clear (others are
// reported and ignored, as the chip ignores them); clearing UE discards the FIFOs and what is on
// the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/bus.h"
#include "sim/time.h"

namespace sim {

enum class UsartId : uint8_t {
    Usart1 = 0,
    Usart2 = 1,
    Usart3 = 2,
    Uart4 = 3,
    Uart5 = 4,
    Usart6 = 5,
    Count = 6
};

// The far end of a port's lines (a co-processor model, a terminal, the log sink).
class UsartPeer {
  public:
    virtual ~UsartPeer() = default;
    // A byte the port transmitted, delivered when its stop bit ends. `baud` is
    // the rate it was sent at; a peer listening at another rate decides itself
    // what it hears (see usart_rates_compatible).
    virtual void on_byte(uint8_t byte, uint32_t baud) = 0;
};

// Fault injection on a port's receive or transmit path (both count bytes from 1).
struct UsartFaults {
    uint32_t drop_every = 0;     // every n-th byte is lost (0: never)
    uint32_t corrupt_every = 0;  // every n-th byte arrives with its bits flipped and a noise error
};

// Attaches `peer` to a port (nullptr detaches). One peer per port.
void usart_attach_peer(UsartId id, UsartPeer* peer);

// The peer sends bytes into the port's receiver at `baud`: each takes ten bit
// times at that rate and follows the previous one back to back (queued behind
// bytes still on the wire). Bytes arriving while the receiver is off are lost.
// A rate outside the receiver's tolerance arrives as the receiver samples it
// (a garbled byte) with a framing error (FE) when its stop-bit sample reads 0
// (a slow sender) and a noise error (NE) otherwise, except while automatic
// baud-rate detection is armed.
void usart_peer_send(UsartId id, const uint8_t* data, size_t size, uint32_t baud);

// Device time when the last byte queued by usart_peer_send has fully arrived.
Nanoseconds usart_peer_idle_at(UsartId id);

// The rate the port is programmed to (0 while it is off).
uint32_t usart_baud(UsartId id);

// What has crossed a port's two wires since the model was built: bytes the
// port sent to its peer and bytes the peer sent to it (those a fault drops or
// an idle receiver misses included: they were on the wire), and the wire time
// of each direction, every byte at the rate and frame length it went with.
// All zero while no USART model is on the board.
struct UsartTraffic {
    uint64_t sent = 0;
    uint64_t received = 0;
    Nanoseconds sent_wire = 0;
    Nanoseconds received_wire = 0;
};
UsartTraffic usart_traffic(UsartId id);

// Whether a receiver at `receiver_baud` reads bytes sent at `sender_baud`
// correctly: the difference must stay within 3.75% (16x oversampling) or 3.0%
// (8x), the receiver tolerance the reference manual gives for 8-bit frames.
bool usart_rates_compatible(uint32_t receiver_baud, uint32_t sender_baud, bool over8);

// Faults on the receive path (bytes from the peer) and on the transmit path
// (bytes to the peer).
void usart_set_rx_faults(UsartId id, const UsartFaults& faults);
void usart_set_tx_faults(UsartId id, const UsartFaults& faults);

// Owner of the six port register blocks. One instance at a time; it maps itself
// on construction and unmaps on destruction.
class UsartModel {
  public:
    UsartModel();
    ~UsartModel();
    UsartModel(const UsartModel&) = delete;
    UsartModel& operator=(const UsartModel&) = delete;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
