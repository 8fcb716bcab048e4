// Model of SPI1 and SPI2 (the chip's newer SPI block) as masters.
//
// Frames of DSIZE + 1 bits (8 here) leave at the kernel clock divided by
// 2^(MBR + 1) once SPE and CSTART are set; TXP while the 16-byte transmit FIFO
// has room, TXC when it is empty and the last frame has left, RXP and OVR on
// the receive side in full duplex (a master that only transmits overruns its
// receive FIFO, as on the chip). With CFG1.TXDMAEN the transmit request (SPI1
// line 7, SPI2 line 9 of GPDMA1) is asserted while TXP is: the GPDMA model's
// channel on that line fills the FIFO as frames leave. Configuration written
// while SPE is set is ignored and reported, except the DMA request enables,
// which stay writable. Only endless transfers (CR2.TSIZE 0: no EOT) and no
// receive DMA are modelled; asking for either is reported.
//
// A GPDMA model built before this one serves the DMA requests.
#pragma once

#include <cstdint>
#include <memory>

namespace sim {

// A chip on the bus: sees every frame while the bus runs (its chip select is a
// GPIO the chip's model watches itself).
class SpiDevice {
  public:
    virtual ~SpiDevice() = default;
    // A frame from the master; returns the frame shifted back.
    virtual uint8_t on_frame(uint8_t mosi) = 0;
};

class SpiModel {
  public:
    SpiModel();
    ~SpiModel();
    SpiModel(const SpiModel&) = delete;
    SpiModel& operator=(const SpiModel&) = delete;

    // `bus` 1 or 2; one device per bus (nullptr detaches).
    void attach(int bus, SpiDevice* device);

    // True while `bus` is enabled and started with transmit DMA requests on
    // (CFG1.TXDMAEN): a DMA channel on its transmit request feeds the line.
    bool transmit_dma_running(int bus) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

SpiModel* spi_model();

}  // namespace sim
