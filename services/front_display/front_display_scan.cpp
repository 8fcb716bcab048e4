/*
 * Drives the row scan of the matrix and gives the driver layer a fixed point in it to start
 * loading frames. TIM5 paces the lines: each period its trigger output starts a burst of grey
 * clocks on TIM8 and lets a circular DMA channel send one row byte over SPI2, without the CPU. A
 * frame is synchronised by two one-shot interrupts: the DMA's end of cycle arms the TIM5 compare,
 * and that compare starts the driver's transfer. Everything is set up with TIM5 stopped, so the
 * scan begins only with the start call.
 */
#include "front_display_scan.h"

#include <mmio/mmio.h>
#include <string.h>

#include "front_display_driver.h"
#include "front_display_regs.h"
#include "kelo/check.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_interrupt.h"

namespace {

// The bytes sent while the output is on, one per line in this order. They are copied into the
// table the DMA reads, never sent from here.
constexpr uint8_t kScanOrder[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};
constexpr GpioAltFn kAfTim5 = 2, kAfTim8 = 3, kAfSpi2Mosi = 3, kAfSpi2Sck = 5;

struct FrontDisplayScan {
    // Reloads the block length, the source and the link itself: a circular
    // block. A link address whose low 16 bits are zero means "last node", so
    // of two slots the one that is not at the start of a 64 KiB block is used.
    alignas(16) uint32_t dma_link_node[2][4];
    uint8_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
};

FrontDisplayScan scan;

uintptr_t channel_base() {
    return kelo_hal_dma_get_gpdma_channel_base(scan.dma_channel);
}

// For interrupt 48 this writes bit 16 to the register 4 bytes above the given one.
void nvic_line(uintptr_t reg) {
    mmio_write32(reg + 4u * (FD_TIM5_IRQN / 32u), 1u << (FD_TIM5_IRQN % 32u));
}

// Runs only after a sync request, at the end of a 24-line cycle, and disarms itself.
void scan_dma_tc_irq(void* context) {
    (void)context;
    uintptr_t base = channel_base();
    mmio_write32(base + FD_DMA_CFCR, FD_DMA_CSR_TCF);
    mmio_clear_bits32(base + FD_DMA_CCR, FD_DMA_CCR_TCIE);
    // The compare matches on every line, armed or not, so CC1IF is normally already set. Without
    // this clear the TIM5 interrupt would fire at once instead of at the next match, and the frame
    // would start at a varying point of the line.
    mmio_write32(FD_TIM5_BASE + FD_TIM_SR, ~FD_TIM_SR_CC1IF);
    mmio_set_bits32(FD_TIM5_BASE + FD_TIM_DIER, FD_TIM_DIER_CC1IE);
}

void scan_timer_init(void) {
    kelo_hal_bus_enable(KeloHalBusTIM5);
    const uintptr_t t = FD_TIM5_BASE;
    mmio_write32(t + FD_TIM_PSC, 15);   // 10 MHz
    mmio_write32(t + FD_TIM_ARR, 179);  // 18 µs a line
    mmio_write32(t + FD_TIM_CR1, FD_TIM_CR1_ARPE);
    // Forces an update so that the prescaler and period take effect now; the flag this raises is
    // cleared next.
    mmio_write32(t + FD_TIM_EGR, FD_TIM_EGR_UG);
    mmio_write32(t + FD_TIM_SR, 0);
    mmio_write32(t + FD_TIM_CR2, FD_TIM_CR2_MMS_UPDATE);
    mmio_write32(t + FD_TIM_CCMR1,
                 FD_TIM_CCMR_OC1M_TOGGLE | FD_TIM_CCMR_OC2M_PWM1 | FD_TIM_CCMR_OC2PE);
    // Channel 1 has no output enabled and serves only as the frame-sync point, 17 µs into the 18
    // µs line.
    mmio_write32(t + FD_TIM_CCR1, 170);
    // The inverted PWM is low for counts 0 to 175 and high for 176 to 179, four ticks of 0.1 µs.
    mmio_write32(t + FD_TIM_CCR2, 176);  // a 0.4 µs latch pulse at the end of the line
    mmio_write32(t + FD_TIM_CCER, FD_TIM_CCER_CC1P | FD_TIM_CCER_CC2E | FD_TIM_CCER_CC2P);
    kelo_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, kAfTim5);
    mmio_write8(FD_NVIC_IPR0 + FD_TIM5_IRQN, 0);
    // A request left pending from earlier is dropped before the line is enabled.
    nvic_line(FD_NVIC_ICPR0);
    nvic_line(FD_NVIC_ISER0);
}

void gclk_timer_init(void) {
    kelo_hal_bus_enable(KeloHalBusTIM8);
    const uintptr_t t = FD_TIM8_BASE;
    mmio_write32(t + FD_TIM_PSC, 9);    // 16 MHz
    mmio_write32(t + FD_TIM_ARR, 1);    // 8 MHz
    // 138 periods at 8 MHz last 17.25 µs, so the burst ends and the timer stands still before the
    // next line's trigger at 18 µs.
    mmio_write32(t + FD_TIM_RCR, 137);  // 138 clocks a line
    mmio_write32(t + FD_TIM_CR1, FD_TIM_CR1_OPM);
    mmio_write32(t + FD_TIM_EGR, FD_TIM_EGR_UG);
    mmio_write32(t + FD_TIM_SR, 0);
    // The trigger source may be changed only while the slave mode is off, so it is written first
    // and the mode added in a second write.
    mmio_write32(t + FD_TIM_SMCR, FD_TIM_SMCR_TS_ITR4);
    mmio_write32(t + FD_TIM_SMCR, FD_TIM_SMCR_TS_ITR4 | FD_TIM_SMCR_SMS_TRIGGER);
    mmio_write32(t + FD_TIM_CCMR2, FD_TIM_CCMR_OC4M_PWM1 | FD_TIM_CCMR_OC4PE);
    mmio_write32(t + FD_TIM_CCR4, 1);
    mmio_write32(t + FD_TIM_CCER, FD_TIM_CCER_CC4NE);
    mmio_write32(t + FD_TIM_BDTR, FD_TIM_BDTR_MOE);
    kelo_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, kAfTim8);
}

void row_spi_init(void) {
    mmio_modify32(FD_RCC_CCIPR1, FD_RCC_CCIPR1_SPI2SEL_Msk, FD_RCC_CCIPR1_SPI2SEL_SYSCLK);
    kelo_hal_bus_enable(KeloHalBusSPI2);
    const uintptr_t s = FD_SPI2_BASE;
    // The configuration registers are locked once SPE is set, so the order is configure, enable,
    // start.
    mmio_write32(s + FD_SPI_CFG1, FD_SPI_CFG1_MBR_DIV8 | FD_SPI_CFG1_TXDMAEN | FD_SPI_CFG1_DSIZE_8);
    mmio_write32(s + FD_SPI_CFG2, FD_SPI_CFG2_SSM | FD_SPI_CFG2_MASTER | FD_SPI_CFG2_COMM_TX);
    mmio_write32(s + FD_SPI_CR1, FD_SPI_CR1_SSI);
    mmio_set_bits32(s + FD_SPI_CR1, FD_SPI_CR1_SPE);
    mmio_set_bits32(s + FD_SPI_CR1, FD_SPI_CR1_CSTART);
    // One blank byte by hand, before the DMA takes over; the 8-bit access queues a single frame.
    mmio_write8(s + FD_SPI_TXDR, FRONT_DISPLAY_SCAN_BLANK);
    kelo_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, kAfSpi2Mosi);
    kelo_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo,
                          GpioSpeedHigh, kAfSpi2Sck);
}

void scan_dma_init(void) {
    kelo_check(kelo_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
    uintptr_t base = channel_base();
    // With the first slot at 0x20010000 the masked low half is 0, so the second at 0x20010010 is
    // used. Otherwise the first one serves.
    uint32_t* slot = ((uintptr_t)scan.dma_link_node[0] & 0xFFFCu) ? scan.dma_link_node[0]
                                                                  : scan.dma_link_node[1];
    uintptr_t node = (uintptr_t)slot;
    uint32_t cllr =
        FD_DMA_CLLR_UB1 | FD_DMA_CLLR_USA | FD_DMA_CLLR_ULL | ((uint32_t)node & 0xFFFCu);
    // The order must follow the update bits in cllr. The destination is not among them, because it
    // stays the same.
    slot[0] = FRONT_DISPLAY_SCAN_LINES;
    slot[1] = (uint32_t)(uintptr_t)scan.scan_order_table;
    slot[2] = cllr;
    // One byte per burst and one burst per trigger make one row byte per line; longer bursts would
    // send several rows within a line.
    mmio_write32(base + FD_DMA_CTR1, FD_DMA_CTR1_SINC | FD_DMA_CTR1_SBL(1) | FD_DMA_CTR1_DBL(1));
    mmio_write32(base + FD_DMA_CTR2,
                 FD_DMA_REQ_SPI2_TX | FD_DMA_CTR2_DREQ | FD_DMA_CTR2_TRIGM_BURST |
                     FD_DMA_CTR2_TRIGSEL(FD_DMA_TRIG_TIM5_TRGO) | FD_DMA_CTR2_TRIGPOL_RISING);
    // The first cycle runs from these registers, later ones from the node, so both must describe
    // the same block.
    mmio_write32(base + FD_DMA_CBR1, FRONT_DISPLAY_SCAN_LINES);
    uintptr_t table = (uintptr_t)scan.scan_order_table;
    uintptr_t txdr = FD_SPI2_BASE + FD_SPI_TXDR;
    mmio_write32(base + FD_DMA_CSAR, (uint32_t)table);
    mmio_write32(base + FD_DMA_CDAR, (uint32_t)txdr);
    mmio_write32(base + FD_DMA_CLBAR, (uint32_t)node & 0xFFFF0000u);
    if (sizeof(uintptr_t) > 4) {
        mmio_write32(base + FD_DMA_CSAR_HI, (uint32_t)((uint64_t)table >> 32));
        mmio_write32(base + FD_DMA_CDAR_HI, 0);
        mmio_write32(base + FD_DMA_CLBAR_HI, (uint32_t)((uint64_t)node >> 32));
    }
    mmio_write32(base + FD_DMA_CLLR, cllr);
    kelo_hal_interrupt_set_isr_ex(kelo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel),
                                  KeloHalInterruptPriorityKamiSama, scan_dma_tc_irq, nullptr);
    // The channel now waits for TIM5's trigger; nothing moves until the timer is started.
    mmio_set_bits32(base + FD_DMA_CCR, FD_DMA_CCR_EN);
}

}  // namespace

extern "C" {

void front_display_scan_init(void) {
    memset(&scan, 0, sizeof(scan));
    // The table must hold blanks before the channel is enabled, so that rows stay off until the
    // driver has finished its warm-up.
    memset(scan.scan_order_table, FRONT_DISPLAY_SCAN_BLANK, sizeof(scan.scan_order_table));
    scan_timer_init();
    gclk_timer_init();
    row_spi_init();
    scan_dma_init();
}

void front_display_scan_deinit(void) {
    // Stopped before it is freed, since a circular channel would otherwise run on under its next
    // owner.
    mmio_write32(channel_base() + FD_DMA_CCR, 0);
    kelo_hal_dma_free_gpdma_channel(scan.dma_channel);
    // Disabled first and cleared second, so that no new request can be left pending in between.
    nvic_line(FD_NVIC_ICER0);
    nvic_line(FD_NVIC_ICPR0);
    kelo_hal_bus_disable(KeloHalBusSPI2);
    kelo_hal_bus_disable(KeloHalBusTIM8);
    kelo_hal_bus_disable(KeloHalBusTIM5);
    const GpioPin* const pins[] = {&gpio_front_display_scan_latch, &gpio_front_display_gclk,
                                   &gpio_front_display_scan_sdi, &gpio_front_display_scan_clk};
    for (const GpioPin* pin : pins) {
        kelo_hal_gpio_init_simple(pin, GpioModeInput);
    }
}

void front_display_scan_start(void) {
    mmio_set_bits32(FD_TIM5_BASE + FD_TIM_CR1, FD_TIM_CR1_CEN);
}

// The DMA reads this table all the time, so the change shows from the next byte fetched, even in
// the middle of a cycle, and needs no restart. The driver calls it from an interrupt.
void front_display_scan_output_enable(bool enable) {
    if (enable)
        memcpy(scan.scan_order_table, kScanOrder, sizeof(kScanOrder));
    else
        memset(scan.scan_order_table, FRONT_DISPLAY_SCAN_BLANK, sizeof(scan.scan_order_table));
}

// Asks for one sync point and has to be repeated for each frame. The circular channel sets TCF
// every 432 µs; without the clear an old flag would raise the interrupt at once, in the middle of
// a cycle.
void front_display_scan_data_sync_enable(void) {
    uintptr_t base = channel_base();
    mmio_write32(base + FD_DMA_CFCR, FD_DMA_CSR_TCF);
    mmio_set_bits32(base + FD_DMA_CCR, FD_DMA_CCR_TCIE);
}

const uint8_t* front_display_scan_order(void) {
    return kScanOrder;
}

// The second half of the sync: queues the VSYNC, then starts the frame behind it.
void TIM5_IRQHandler(void) {
    const uintptr_t t = FD_TIM5_BASE;
    if (!(mmio_read32(t + FD_TIM_SR) & FD_TIM_SR_CC1IF) ||
        !(mmio_read32(t + FD_TIM_DIER) & FD_TIM_DIER_CC1IE)) {
        return;
    }
    mmio_write32(t + FD_TIM_SR, ~FD_TIM_SR_CC1IF);
    front_display_driver_vsync_trig();
    front_display_driver_transfer_start();
    // One frame per request: left enabled, the compare would restart the transfer on every line.
    mmio_clear_bits32(t + FD_TIM_DIER, FD_TIM_DIER_CC1IE);
}

}  // extern "C"
