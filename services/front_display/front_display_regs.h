// Registers of the blocks the matrix uses (RM0456): TIM5, TIM8, SPI2,
// OCTOSPI1 and its I/O manager, GPDMA1 channels, and the NVIC line of TIM5.
#pragma once

#include <stdint.h>

// --- timers ---
#define FD_TIM5_BASE 0x40000C00u
#define FD_TIM8_BASE 0x40013400u
#define FD_TIM_CR1 0x00u
#define FD_TIM_CR2 0x04u
#define FD_TIM_SMCR 0x08u
#define FD_TIM_DIER 0x0Cu
// Flags are cleared by writing 0 and ignore a written 1, hence the inverted masks at the places
// that clear one.
#define FD_TIM_SR 0x10u
#define FD_TIM_EGR 0x14u
#define FD_TIM_CCMR1 0x18u
#define FD_TIM_CCMR2 0x1Cu
#define FD_TIM_CCER 0x20u
#define FD_TIM_PSC 0x28u
#define FD_TIM_ARR 0x2Cu
#define FD_TIM_RCR 0x30u
#define FD_TIM_CCR1 0x34u
#define FD_TIM_CCR2 0x38u
#define FD_TIM_CCR4 0x40u
#define FD_TIM_BDTR 0x44u
#define FD_TIM_CR1_CEN (1u << 0)
// The counter stops at the update event; with a repetition count that is after RCR + 1 periods.
#define FD_TIM_CR1_OPM (1u << 3)
#define FD_TIM_CR1_ARPE (1u << 7)
#define FD_TIM_CR2_MMS_UPDATE (2u << 4)
// A trigger edge starts the counter but does not stop it.
#define FD_TIM_SMCR_SMS_TRIGGER 6u
#define FD_TIM_SMCR_TS_ITR4 (1u << 20) /* TIM8's ITR4: TIM5's trigger output */
#define FD_TIM_DIER_CC1IE (1u << 1)
#define FD_TIM_SR_CC1IF (1u << 1)
#define FD_TIM_EGR_UG (1u << 0)
#define FD_TIM_CCMR_OC1M_TOGGLE (3u << 4)
#define FD_TIM_CCMR_OC2M_PWM1 (6u << 12)
#define FD_TIM_CCMR_OC2PE (1u << 11)
#define FD_TIM_CCMR_OC4M_PWM1 (6u << 12) /* in CCMR2 */
#define FD_TIM_CCMR_OC4PE (1u << 11)
#define FD_TIM_CCER_CC1P (1u << 1)
#define FD_TIM_CCER_CC2E (1u << 4)
#define FD_TIM_CCER_CC2P (1u << 5)
#define FD_TIM_CCER_CC4NE (1u << 14)
// The outputs of an advanced timer such as TIM8 stay off until this is set, whatever CCER says.
#define FD_TIM_BDTR_MOE (1u << 15)
// Lies in the second 32-bit NVIC register: word 48 / 32 = 1, bit 16.
#define FD_TIM5_IRQN 48

// --- SPI2 ---
#define FD_SPI2_BASE 0x40003800u
#define FD_SPI_CR1 0x00u
#define FD_SPI_CFG1 0x08u
#define FD_SPI_CFG2 0x0Cu
#define FD_SPI_TXDR 0x20u
#define FD_SPI_CR1_SPE (1u << 0)
#define FD_SPI_CR1_CSTART (1u << 9)
// With software slave select a master needs this high, or it sees a mode fault and drops out of
// master mode.
#define FD_SPI_CR1_SSI (1u << 12)
#define FD_SPI_CFG1_DSIZE_8 7u
#define FD_SPI_CFG1_TXDMAEN (1u << 15)
#define FD_SPI_CFG1_MBR_DIV8 (2u << 28)
#define FD_SPI_CFG2_COMM_TX (1u << 17)
#define FD_SPI_CFG2_MASTER (1u << 22)
#define FD_SPI_CFG2_SSM (1u << 26)
#define FD_RCC_CCIPR1 0x46020CE0u
#define FD_RCC_CCIPR1_SPI2SEL_Msk (3u << 16)
#define FD_RCC_CCIPR1_SPI2SEL_SYSCLK (1u << 16)

// --- OCTOSPI1 and the I/O manager ---
#define FD_OCTOSPI1_BASE 0x420D1400u
#define FD_OCTOSPIM_BASE 0x420C4000u
#define FD_OSPI_CR 0x000u
#define FD_OSPI_DCR1 0x008u
#define FD_OSPI_DCR2 0x00Cu
#define FD_OSPI_DCR3 0x010u
#define FD_OSPI_DCR4 0x014u
#define FD_OSPI_DLR 0x040u
#define FD_OSPI_DR 0x050u
#define FD_OSPI_CCR 0x100u
#define FD_OSPI_TCR 0x108u
#define FD_OSPI_IR 0x110u
#define FD_OSPI_WCCR 0x180u
#define FD_OSPI_CR_EN (1u << 0)
#define FD_OSPI_CR_DMAEN (1u << 2)
#define FD_OSPIM_PCR1 0x04u
#define FD_OSPIM_PCR_CLKEN (1u << 0)
#define FD_OSPIM_PCR_NCSEN (1u << 8)

// --- GPDMA1 channel (offsets inside the channel block) ---
#define FD_DMA_CLBAR 0x00u
// Writing 1 clears a flag; the bits sit where they do in CSR, so the CSR masks serve for both.
#define FD_DMA_CFCR 0x0Cu
#define FD_DMA_CSR 0x10u
#define FD_DMA_CCR 0x14u
#define FD_DMA_CTR1 0x40u
#define FD_DMA_CTR2 0x44u
#define FD_DMA_CBR1 0x48u
#define FD_DMA_CSAR 0x4Cu
#define FD_DMA_CDAR 0x50u
#define FD_DMA_CLLR 0x7Cu
// Upper address halves of the simulated board (reserved space on the chip).
#define FD_DMA_CSAR_HI 0x70u
#define FD_DMA_CDAR_HI 0x74u
#define FD_DMA_CLBAR_HI 0x78u
#define FD_DMA_CCR_EN (1u << 0)
#define FD_DMA_CCR_TCIE (1u << 8)
#define FD_DMA_CCR_PRIO_HIGH (3u << 22)
#define FD_DMA_CSR_TCF (1u << 8)
#define FD_DMA_CTR1_SINC (1u << 3)
// The field holds the length minus one: 64 becomes 63 << 4 = 0x3F0. n runs from 1 to 64; 0 would
// wrap and spill into other bits.
#define FD_DMA_CTR1_SBL(n) ((uint32_t)((n)-1u) << 4)
#define FD_DMA_CTR1_DBL(n) ((uint32_t)((n)-1u) << 20)
// The request comes from the destination side, as both channels here write to a peripheral.
#define FD_DMA_CTR2_DREQ (1u << 10)
// Each trigger releases one burst, not the whole block.
#define FD_DMA_CTR2_TRIGM_BURST (3u << 14)
#define FD_DMA_CTR2_TRIGSEL(n) ((uint32_t)(n) << 16)
#define FD_DMA_CTR2_TRIGPOL_RISING (1u << 24)
// UB1, USA and ULL choose which registers a link reloads. The node in memory holds just those
// words, in the order block length, source, link.
#define FD_DMA_CLLR_UB1 (1u << 29)
#define FD_DMA_CLLR_USA (1u << 28)
#define FD_DMA_CLLR_ULL (1u << 16)
#define FD_DMA_REQ_SPI2_TX 9u
#define FD_DMA_REQ_OCTOSPI1 40u
#define FD_DMA_TRIG_TIM5_TRGO 50u

// --- NVIC ---
#define FD_NVIC_ISER0 0xE000E100u
// In the set, clear and clear-pending registers a written 0 has no effect, so one line can be
// changed without reading first.
#define FD_NVIC_ICER0 0xE000E180u
#define FD_NVIC_ICPR0 0xE000E280u
// One priority byte per interrupt, addressed by its number.
#define FD_NVIC_IPR0 0xE000E400u
