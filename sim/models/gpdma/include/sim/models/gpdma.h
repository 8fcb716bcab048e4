// Model of GPDMA1's sixteen channels (RM0456, GPDMA chapter): registers, the
// channel reset (CCR.RESET), status flags (CSR, cleared through CFCR), the
// channel interrupt lines, and the transfers themselves.
//
// Memory-to-peripheral transfers move when the destination peripheral's
// request line asks for data: the peripheral's model pulls (`pull`) and gets at
// most one burst per call, with the bus time the burst took. A channel whose
// transfers are gated by a trigger (CTR2.TRIGM/TRIGSEL) moves one beat per
// trigger event; such a channel is not stepped beat by beat: what it moved by a
// given device time is computed from its trigger source (`triggered_stream`),
// and only its enabled interrupts cost events. Linked-list mode is modelled for
// a node that reloads the channel with itself (a circular block).
//
// On the host the firmware's addresses are 64-bit: the upper halves of the
// source, destination and link base addresses go into three registers that
// exist only in the model (CSAR_HI 0x70, CDAR_HI 0x74, CLBAR_HI 0x78 of each
// channel block, reserved space on the chip).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sim/time.h"

namespace sim {

// A source of trigger events (a timer's TRGO and the like), counted from the
// start of the run.
class DmaTriggerSource {
  public:
    virtual ~DmaTriggerSource() = default;
    // Events at or before `t`.
    virtual uint64_t count(Nanoseconds t) const = 0;
    // Device time of event number `n` (1-based); UINT64_MAX when it never comes.
    virtual Nanoseconds time_of(uint64_t n) const = 0;
};

// What a triggered channel sends: beat k after `first_trigger` (k = 0, 1, ...)
// carries byte `data[(first_index + k) % length]`; without `circular` only the
// beats up to the block's end exist.
struct DmaTriggeredStream {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint64_t first_trigger = 0;  // trigger number of the first beat
    uint32_t first_index = 0;
    bool circular = false;
    uint32_t destination = 0;  // CDAR
};

class GpdmaModel {
  public:
    GpdmaModel();
    ~GpdmaModel();
    GpdmaModel(const GpdmaModel&) = delete;
    GpdmaModel& operator=(const GpdmaModel&) = delete;

    // Sets CSR flags of `channel` (TCF bit 8, HTF 9, DTEF 10, ULEF 11, USEF 12,
    // SUSPF 13, TOF 14) as the hardware would, raising the channel's interrupt
    // when CCR enables it.
    void raise_flags(int channel, uint32_t flags);

    // Register word of a channel (offset inside the channel block), for tests.
    uint32_t channel_register(int channel, uint32_t offset) const;

    // The peripheral behind request line `request` (RM0456 GPDMA1 request
    // table), whose data register is at `data_register`, asks for up to `max`
    // bytes. The enabled channel serving that request moves one burst from
    // memory into `out`: returns the bytes moved (0 when no channel serves the
    // request) and adds the burst's bus time to `*bus_time`. A destination
    // other than `data_register` is a transfer error (DTEF), as the chip's
    // write into the wrong address would be.
    size_t pull(int request, uint32_t data_register, uint8_t* out, size_t max,
                Nanoseconds* bus_time);

    // `wake` is called when a channel serving `request` is enabled, so that a
    // peripheral whose request is already asserted pulls (nullptr removes it).
    void set_request_listener(int request, std::function<void()> wake);

    // Connects trigger input `trigsel` (CTR2.TRIGSEL) to `source` (nullptr
    // disconnects). A source whose timing changes calls `trigger_changed`.
    void attach_trigger(int trigsel, const DmaTriggerSource* source);
    void trigger_changed(int trigsel);

    // The stream of the enabled, triggered channel serving `request`, if any.
    std::optional<DmaTriggeredStream> triggered_stream(int request) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

GpdmaModel* gpdma_model();

}  // namespace sim
