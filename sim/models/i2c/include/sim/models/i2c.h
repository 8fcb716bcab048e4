// Model of I2C1 as a bus master, with a bus that chip models attach to.
//
// Timing follows TIMINGR over the kernel clock (SCL period = (SCLL + 1 +
// SCLH + 1) x (PRESC + 1) clock periods); a start plus address takes ten SCL
// periods, each data byte nine. Flags: TXE, TXIS, RXNE, NACKF, STOPF, TC, TCR,
// BERR, ARLO, BUSY with the chip's set and clear rules (ICR write-one-to-clear,
// TC/TCR cleared by the next CR2 write, PE=0 as software reset). The master
// stretches the clock while TXDR is empty or RXDR full. A NACK ends the
// transfer with an automatic stop.
#pragma once

#include <cstdint>
#include <memory>

namespace sim {

// A chip on the bus (7-bit address).
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    // Address phase of a transfer in direction `read`; true acknowledges.
    virtual bool on_start(bool read) = 0;
    // A byte from the master; true acknowledges.
    virtual bool on_write(uint8_t byte) = 0;
    // The next byte the master reads.
    virtual uint8_t on_read() = 0;
    // Stop condition (also after a NACK).
    virtual void on_stop() {}
};

class I2cModel {
  public:
    I2cModel();
    ~I2cModel();
    I2cModel(const I2cModel&) = delete;
    I2cModel& operator=(const I2cModel&) = delete;

    // One device per address; nullptr detaches.
    void attach(uint8_t address7, I2cDevice* device);

    // Faults: the next transfer ends in a bus error (BERR) after its address
    // phase, or loses arbitration (ARLO) there; SCL held low by a stuck
    // device (nothing progresses, BUSY stays set until PE is cleared).
    void inject_bus_error();
    void inject_arbitration_loss();
    void set_scl_stuck(bool stuck);

    // Stop conditions seen on the bus, for tests.
    uint32_t stop_count() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The instance currently mapped (nullptr when none).
I2cModel* i2c_model();

}  // namespace sim
