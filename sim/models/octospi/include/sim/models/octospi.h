// Model of OCTOSPI1 and the OCTOSPI I/O manager in indirect write mode.
//
// The firmware writes bytes into DR (directly or by GPDMA1 on request line
// 40 while CR.DMAEN is set and the 32-byte FIFO has room); they leave on the
// data lines at the kernel clock divided by DCR2.PRESCALER + 1, two bits per
// clock when the data phase uses two lines (CCR.DMODE = 2). Only a data phase
// is modelled (no instruction, address or alternate bytes). The clock stops
// when the FIFO runs dry, and the data lines are released (read low).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/time.h"

namespace sim {

constexpr int kGpdmaReqOctospi1 = 40;

// The chips on the data lines: each byte of `bytes` carries four clock cycles
// of (IO1, IO0), bit pairs 7/6, 5/4, 3/2, 1/0 in that order. Called when the
// bytes have left; `first_clock` is when the first of them started.
class OctospiDevice {
  public:
    virtual ~OctospiDevice() = default;
    virtual void on_dual_bytes(const uint8_t* bytes, size_t count, Nanoseconds first_clock) = 0;
    // The clock stopped with nothing left to send.
    virtual void on_idle() = 0;
};

class OctospiModel {
  public:
    OctospiModel();
    ~OctospiModel();
    OctospiModel(const OctospiModel&) = delete;
    OctospiModel& operator=(const OctospiModel&) = delete;

    void attach(OctospiDevice* device);
    // Bytes sent on the lines since the model was built.
    uint64_t bytes_sent() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

OctospiModel* octospi_model();

}  // namespace sim
