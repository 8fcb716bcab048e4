// The microcontroller's blocks as one board: builds every model of this
// folder's siblings (system, GPIO/EXTI, USARTs, flash, I2C1, SPI, GPDMA, SAI,
// USB, TIM5/TIM8, OCTOSPI1), wires the log UART (USART6) to the log port, and contributes the
// `updater-sim run` options, faults and results of these models.
//
// Options: --flash FILE (initial internal flash; the file is never changed),
// --hw-target N (the board's hardware target number), --state FILE (retained
// backup SRAM and RTC: loaded when it exists, written back after the run).
// Faults: flash-program:page=N, flash-erase:page=N, flash-busy (from the first
// page erase on),
// uart-noise:port=N,every=K[,dir=rx|tx], uart-drop:port=N,every=K[,dir=rx|tx],
// i2c-stuck, hse-css:at=MS.
// Results: flash.bin in the output directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/models/flash.h"
#include "sim/models/gpdma.h"
#include "sim/models/gpio.h"
#include "sim/models/i2c.h"
#include "sim/models/octospi.h"
#include "sim/models/sai.h"
#include "sim/models/spi.h"
#include "sim/models/system.h"
#include "sim/models/timer.h"
#include "sim/models/usart.h"
#include "sim/models/usb.h"

namespace sim {

struct BoardConfig {
    SystemConfig system;
    FlashConfig flash;
};

// Every model of the microcontroller, mapped for as long as the object lives.
class Board {
  public:
    explicit Board(const BoardConfig& config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    SystemModel& system() { return *system_; }
    GpioModel& gpio() { return *gpio_; }
    UsartModel& usart() { return *usart_; }
    FlashModel& flash() { return *flash_; }
    I2cModel& i2c() { return *i2c_; }
    SpiModel& spi() { return *spi_; }
    GpdmaModel& gpdma() { return *gpdma_; }
    SaiModel& sai() { return *sai_; }
    TimerModel& timers() { return *timers_; }
    OctospiModel& octospi() { return *octospi_; }

  private:
    class LogPeer;
    std::unique_ptr<SystemModel> system_;
    std::unique_ptr<GpioModel> gpio_;
    std::unique_ptr<UsartModel> usart_;
    std::unique_ptr<FlashModel> flash_;
    std::unique_ptr<I2cModel> i2c_;
    std::unique_ptr<GpdmaModel> gpdma_;
    std::unique_ptr<SpiModel> spi_;
    std::unique_ptr<SaiModel> sai_;
    std::unique_ptr<UsbModel> usb_;
    std::unique_ptr<TimerModel> timers_;
    std::unique_ptr<OctospiModel> octospi_;
    std::unique_ptr<LogPeer> log_peer_;
};

// "key=value,key=value,flag" into pairs (a flag has an empty value); throws
// std::invalid_argument naming `what` on an empty key.
std::vector<std::pair<std::string, std::string>> parse_fault_args(const std::string& args,
                                                                  const char* what);

}  // namespace sim
