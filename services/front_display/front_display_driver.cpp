/*
 * Turns RGB frames into the bit stream of the LED driver chips and has a DMA channel feed it to
 * OCTOSPI1. Setup builds the lookup tables, configures the peripheral and writes the chip
 * registers with polled transfers. After that each frame is encoded into one shared buffer, the
 * channel is programmed but left off, and the scan layer is asked for a sync point. The scan
 * layer's timer interrupt then switches the channel on, and the transfer-complete interrupt counts
 * warm-up frames or reports the load. Warm-up needs a running scan, since only its sync points let
 * the count advance.
 */
#include "front_display_driver.h"

#include <math.h>
#include <mmio/mmio.h>
#include <string.h>

#include "front_display_regs.h"
#include "front_display_scan.h"
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_interrupt.h"

namespace {

constexpr uint32_t kSlots = FRONT_DISPLAY_PIXELS;
// One pre-active word plus three rounds of three chip words: 10 words of 4 bytes.
constexpr uint32_t kRegWriteBytes = 40;
// 40 bytes take 8 µs on the lines; a write that has not ended after this is stuck.
constexpr uint32_t kRegWriteTimeoutUs = 1000;
constexpr uint32_t kWarmupFrames = 10;
constexpr GpioAltFn kAfOctospi = 10;
const GpioPin* const kOctospiPins[] = {&gpio_front_display_sdi_ospi_d0,
                                       &gpio_front_display_le_ospi_d1,
                                       &gpio_front_display_dclk_ospi_clk};

// The single instance is shared by thread code and interrupts. spi_buf serves register writes as
// well as frames and is read by the DMA, so it may be refilled only after the last transfer has
// completed. refresh_count is volatile because the interrupt advances it while the warm-up loop
// polls it.
struct FrontDisplayDriver {
    alignas(4) uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint8_t gamma_words[256][4];
    uint16_t index_lut[kSlots];
    uint8_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
};

FrontDisplayDriver driver;

// Nibble bit k to byte bit 2k: the SDI half of four clock cycles.
constexpr uint8_t spread(uint8_t nibble) {
    // The odd bits stay zero for LE: spread(0xB) is 0x01 | 0x04 | 0x40 = 0x45.
    return (uint8_t)((nibble & 1u) | (nibble & 2u) << 1 | (nibble & 4u) << 2 | (nibble & 8u) << 3);
}
constexpr uint8_t kSpread[16] = {
    spread(0), spread(1), spread(2),  spread(3),  spread(4),  spread(5),  spread(6),  spread(7),
    spread(8), spread(9), spread(10), spread(11), spread(12), spread(13), spread(14), spread(15)};

uintptr_t channel_base() {
    return kelo_hal_dma_get_gpdma_channel_base(driver.dma_channel);
}

// The high half is written only where pointers are 64 bits wide; the cast to uint64_t keeps the
// shift by 32 defined on a 32-bit target, where the branch is still compiled.
void write_address(uintptr_t base, uint32_t reg, uint32_t reg_hi, const volatile void* address) {
    uintptr_t a = (uintptr_t)address;
    mmio_write32(base + reg, (uint32_t)a);
    if (sizeof(uintptr_t) > 4)
        mmio_write32(base + reg_hi, (uint32_t)((uint64_t)a >> 32));
}

// Source, destination and length of the next transfer; the channel stays off.
void dma_program(const uint8_t* data, uint32_t size) {
    uintptr_t base = channel_base();
    write_address(base, FD_DMA_CSAR, FD_DMA_CSAR_HI, data);
    write_address(base, FD_DMA_CDAR, FD_DMA_CDAR_HI,
                  (const void*)(uintptr_t)(FD_OCTOSPI1_BASE + FD_OSPI_DR));
    mmio_write32(base + FD_DMA_CBR1, size);
}

void octospi_dma_tc_irq(void* context) {
    (void)context;
    uintptr_t base = channel_base();
    // TCIE is set only for frames, so the polled register writes are never counted as completions.
    if (!(mmio_read32(base + FD_DMA_CCR) & FD_DMA_CCR_TCIE) ||
        !(mmio_read32(base + FD_DMA_CSR) & FD_DMA_CSR_TCF)) {
        return;
    }
    // TCF itself stays set until the next send clears it; dropping TCIE is what ends the interrupt
    // request.
    mmio_clear_bits32(base + FD_DMA_CCR, FD_DMA_CCR_TCIE);
    // Completions 1 to 10 take the count from 0 to 10, the eleventh swaps the blank row table for
    // the real one and makes it 11, and from the twelfth on the callback runs, in interrupt
    // context.
    if (driver.refresh_count < kWarmupFrames) {
        driver.refresh_count = driver.refresh_count + 1;
    } else if (driver.refresh_count == kWarmupFrames) {
        front_display_scan_output_enable(true);
        driver.refresh_count = driver.refresh_count + 1;
    } else if (driver.load_done_callback) {
        driver.load_done_callback(driver.callback_context);
    }
}

void octospi_init(void) {
    kelo_hal_bus_enable(KeloHalBusOCTOSPI1);
    kelo_hal_bus_enable(KeloHalBusOCTOSPIM);
    const uintptr_t o = FD_OCTOSPI1_BASE;
    mmio_write32(o + FD_OSPI_DCR1, 0x021F0000u);
    mmio_write32(o + FD_OSPI_DCR2, 7u);  // kernel clock / 8: 20 MHz
    mmio_write32(o + FD_OSPI_DCR3, 0);
    mmio_write32(o + FD_OSPI_DCR4, 0);
    // Written once and not per transfer: the DMA byte count, 40 or 13824, decides how much is
    // sent.
    mmio_write32(o + FD_OSPI_DLR, 0xFFFFFFFFu);
    mmio_write32(o + FD_OSPI_CCR, 0x02000000u);  // data phase only, two lines
    mmio_write32(o + FD_OSPI_WCCR, 0x02000000u);
    mmio_write32(o + FD_OSPI_TCR, 0);
    mmio_write32(o + FD_OSPI_IR, 0);
    mmio_write32(o + FD_OSPI_CR, FD_OSPI_CR_DMAEN);
    // Enabled only after the format registers are set; the pins are handed over last, so the lines
    // are first driven by a configured block.
    mmio_set_bits32(o + FD_OSPI_CR, FD_OSPI_CR_EN);
    mmio_set_bits32(FD_OCTOSPIM_BASE + FD_OSPIM_PCR1, FD_OSPIM_PCR_CLKEN | FD_OSPIM_PCR_NCSEN);
    for (const GpioPin* pin : kOctospiPins) {
        kelo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                              kAfOctospi);
    }
}

void octospi_dma_init(void) {
    kelo_check(kelo_hal_dma_allocate_gpdma_channel(&driver.dma_channel));
    uintptr_t base = channel_base();
    mmio_write32(base + FD_DMA_CTR1, FD_DMA_CTR1_SINC | FD_DMA_CTR1_SBL(64) | FD_DMA_CTR1_DBL(64));
    mmio_write32(base + FD_DMA_CTR2, FD_DMA_REQ_OCTOSPI1 | FD_DMA_CTR2_DREQ);
    // No linked item: the channel stops after one block and has to be enabled again for the next.
    mmio_write32(base + FD_DMA_CLLR, 0);
    mmio_write32(base + FD_DMA_CCR, FD_DMA_CCR_PRIO_HIGH);
    kelo_hal_interrupt_set_isr_ex(kelo_hal_dma_get_gpdma_interrupt_id(driver.dma_channel),
                                  KeloHalInterruptPriorityHighest, octospi_dma_tc_irq, nullptr);
}

// The order matters. TCF is still set from the previous transfer, so setting TCIE before clearing
// it would report a completion for a frame not yet sent. The sync request comes last because it
// leads to an interrupt that enables the channel, which must be fully programmed by then.
void front_display_driver_send_buffer(void) {
    uintptr_t base = channel_base();
    mmio_write32(base + FD_DMA_CFCR, FD_DMA_CSR_TCF);
    mmio_set_bits32(base + FD_DMA_CCR, FD_DMA_CCR_TCIE);
    dma_program(driver.spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_scan_data_sync_enable();
}

void front_display_driver_send_init(void) {
    static const struct {
        LedDriverCommand cmd;
        uint16_t data[3];
    } init[] = {
        {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
        {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
        {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
        {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
        {LedDriverCmdEnOp, {0, 0, 0}},
    };
    // Each write waits for its transfer, so EnOp goes out after the four configuration words. The
    // three columns belong to the red, green and blue chips, and only Cfg2 differs between them.
    for (const auto& step : init)
        led_driver_write_reg(step.cmd, step.data);
}

}  // namespace

extern "C" {

// Brightness scales the whole curve: 31 gives out_max = 31 * 65535 / 100 = 20315, which is also
// entry 255. Entry 0 is 0 at any brightness, and results are truncated, not rounded.
void front_display_gamma_lut_generate(uint16_t* gamma_lut, float gamma_val, uint8_t brightness) {
    uint32_t out_max = (uint32_t)(brightness < 100 ? brightness : 100) * 65535u / 100u;
    for (uint32_t i = 0; i < 256; i++) {
        gamma_lut[i] = (uint16_t)((float)out_max * powf((float)i / 255.0f, 1.0f / gamma_val));
    }
}

void front_display_index_lut_generate(uint16_t* index_lut) {
    for (uint32_t t = 0; t < kSlots; t++) {
        // Each group g of three slots carries one pixel from each 24-column block, rightmost block
        // first. Groups 0 to 7 cover rows 15 down to 8, groups 8 to 15 rows 0 to 7; then the
        // column advances. Slot 0 is y 15, x 48, index 1128; slot 1 is x 24 in the same row; slot
        // 24 is y 0, x 48.
        uint32_t g = t / 3, r = t % 3;
        uint32_t y = (g & 8u) ? (g % 16) - 8 : 15 - (g % 16);
        uint32_t x = t / 48 + (2 - r) * 24;
        index_lut[t] = (uint16_t)(y * FRONT_DISPLAY_WIDTH + x);
    }
}

// Two bits leave per clock, LE in the odd bit and SDI in the even one. For 0x1730 with a command
// of 4 the SDI bytes are 01 15 05 00, and LE in cycles 12 to 15 turns the last into 0xAA. A cmd
// above 16 would wrap the subtraction, so callers must stay within 0 to 16.
void led_driver_encode_cmd_16(uint8_t* tx_buf, LedDriverCommand cmd, uint16_t data) {
    for (uint32_t j = 0; j < 4; j++) {
        uint8_t b = kSpread[(data >> (12 - 4 * j)) & 0xFu];
        for (uint32_t i = 0; i < 4; i++) {
            if (4 * j + i >= 16u - (uint32_t)cmd)
                b |= (uint8_t)(0x80u >> (2 * i));
        }
        tx_buf[j] = b;
    }
}

void front_display_gamma_words_generate(uint8_t (*gamma_words)[4], const uint16_t* gamma_lut) {
    for (uint32_t i = 0; i < 256; i++)
        led_driver_encode_cmd_16(gamma_words[i], LedDriverCmdNone, gamma_lut[i]);
}

void led_driver_encode_buffer(uint8_t* tx_buf, const uint8_t* frame, const uint16_t* index_lut,
                              const uint8_t (*gamma_words)[4]) {
    for (uint32_t t = 0; t < kSlots; t++) {
        // Bytes go out in memory order, blue, green, red, which matches the chip order 2, 1, 0 of
        // the register writes.
        const uint8_t* px = frame + 3u * index_lut[t];
        for (uint32_t c = 0; c < 3; c++) {
            memcpy(tx_buf, gamma_words[px[c]], 4);
            tx_buf += 4;
        }
        // LE high in the last cycle of every ninth word: data latch.
        if (t % 3 == 2)
            tx_buf[-1] |= 0x02u;
    }
}

void led_driver_encode_empty_buffer(uint8_t* tx_buf) {
    memset(tx_buf, 0, FRONT_DISPLAY_SPI_BUF_SIZE);
    // One latch per nine words gives 384 in the buffer; the first is in word 8, byte 35. They
    // match the latches of a real frame.
    for (uint32_t word = 8; word < FRONT_DISPLAY_SPI_BUF_SIZE / 4; word += 9)
        tx_buf[4 * word + 3] = 0x02u;
}

void led_driver_encode_reg(uint8_t* tx_buf, LedDriverCommand cmd, const uint16_t data[3]) {
    led_driver_encode_cmd_16(tx_buf, LedDriverCmdPreactive, 0);
    tx_buf += 4;
    uint32_t le = (uint32_t)cmd;
    for (uint32_t rep = 0; rep < 3; rep++) {
        for (int chip = 2; chip >= 0; chip--) {
            LedDriverCommand word_cmd = LedDriverCmdNone;
            if (rep == 2) {
                // The command's LE cycles run back from the end of the sequence.
                uint32_t from_end = (uint32_t)chip * 16u;
                // WriteCfg1 needs 4 cycles, so only the last word, chip 0, gets LE; chip 1 would
                // join in above 16. A count of 20 would split into 4 cycles on chip 1 and 16 on
                // chip 0.
                if (le > from_end)
                    word_cmd = (LedDriverCommand)(le - from_end > 16 ? 16 : le - from_end);
            }
            led_driver_encode_cmd_16(tx_buf, word_cmd, data[chip]);
            tx_buf += 4;
        }
    }
}

// Starts at once instead of waiting for a sync point, so it also works before the scan runs. When
// it returns, the DMA has read all of spi_buf and the next call may overwrite it.
void led_driver_write_reg(LedDriverCommand cmd, const uint16_t data[3]) {
    led_driver_encode_reg(driver.spi_buf, cmd, data);
    uintptr_t base = channel_base();
    // A flag left from the previous transfer would end the wait below immediately.
    mmio_write32(base + FD_DMA_CFCR, FD_DMA_CSR_TCF);
    dma_program(driver.spi_buf, kRegWriteBytes);
    mmio_set_bits32(base + FD_DMA_CCR, FD_DMA_CCR_EN);
    KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(kRegWriteTimeoutUs);
    while (!(mmio_read32(base + FD_DMA_CSR) & FD_DMA_CSR_TCF)) {
        kelo_check(!kelo_hal_cortex_timer_is_expired(timer),
                   "FrontDisplayDriver: register write timed out");
    }
}

// The memset also drops the update callback, so register it after this call. The configuration is
// sent last because it needs both the peripheral and the channel.
void front_display_driver_init(uint8_t initial_brightness) {
    memset(&driver, 0, sizeof(driver));
    front_display_index_lut_generate(driver.index_lut);
    front_display_driver_set_brightness(initial_brightness);
    octospi_init();
    octospi_dma_init();
    front_display_driver_send_init();
}

void front_display_driver_deinit(void) {
    kelo_hal_dma_free_gpdma_channel(driver.dma_channel);
    kelo_hal_bus_disable(KeloHalBusOCTOSPI1);
    for (const GpioPin* pin : kOctospiPins) {
        kelo_hal_gpio_init_simple(pin, GpioModeInput);
    }
}

// The scan must already be running, or the count never moves and the loop does not end. A pass
// waits 5 ms, longer than one 432 µs scan cycle plus the roughly 2.8 ms a frame takes, so the
// previous frame has completed before the next is armed.
void front_display_driver_start(void) {
    led_driver_encode_empty_buffer(driver.spi_buf);
    while (driver.refresh_count < kWarmupFrames) {
        kelo_delay_ms(5);
        front_display_driver_send_buffer();
    }
}

// Overwrites the buffer straight away, so call it only after the previous frame's completion;
// otherwise the DMA would send a mix of both frames.
void front_display_driver_send_frame(const uint8_t* frame_buf) {
    led_driver_encode_buffer(driver.spi_buf, frame_buf, driver.index_lut, driver.gamma_words);
    front_display_driver_send_buffer();
}

// An already encoded buffer keeps its old levels, since the tables are read only while encoding.
void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(driver.gamma_lut, FRONT_DISPLAY_GAMMA, brightness);
    front_display_gamma_words_generate(driver.gamma_words, driver.gamma_lut);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    driver.load_done_callback = callback;
    driver.callback_context = context;
}

// Must come before the channel is enabled, so that the command precedes the frame's bytes. The
// 8-bit access queues exactly one byte, four clock cycles. The count is taken at the sync point,
// so the eleventh frame gets no VSYNC.
void front_display_driver_vsync_trig(void) {
    if (driver.vsync_count < kWarmupFrames) {
        // LE high for three cycles with SDI low, then low.
        mmio_write8(FD_OCTOSPI1_BASE + FD_OSPI_DR, 0xA8u);
        driver.vsync_count = driver.vsync_count + 1;
    }
}

// Sets only EN and thereby keeps the priority and the TCIE armed by the send.
void front_display_driver_transfer_start(void) {
    mmio_set_bits32(channel_base() + FD_DMA_CCR, FD_DMA_CCR_EN);
}

uint32_t front_display_driver_refresh_count(void) {
    return driver.refresh_count;
}

}  // extern "C"
