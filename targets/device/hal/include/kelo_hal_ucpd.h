// UCPD1: the USB Type-C and Power Delivery port controller, as a sink.
// Message bytes move through the receive and transmit data registers from the
// peripheral's interrupt (kelo_hal_ucpd_irq_*), one byte per request.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status and interrupt bits (SR, IMR, ICR share the positions).
#define KELO_HAL_UCPD_TXIS (1u << 0)
#define KELO_HAL_UCPD_TXMSGDISC (1u << 1)
#define KELO_HAL_UCPD_TXMSGSENT (1u << 2)
#define KELO_HAL_UCPD_TXMSGABT (1u << 3)
#define KELO_HAL_UCPD_HRSTDISC (1u << 4)
#define KELO_HAL_UCPD_HRSTSENT (1u << 5)
#define KELO_HAL_UCPD_TXUND (1u << 6)
#define KELO_HAL_UCPD_RXNE (1u << 8)
#define KELO_HAL_UCPD_RXORDDET (1u << 9)
#define KELO_HAL_UCPD_RXHRSTDET (1u << 10)
#define KELO_HAL_UCPD_RXOVR (1u << 11)
#define KELO_HAL_UCPD_RXMSGEND (1u << 12)
#define KELO_HAL_UCPD_RXERR (1u << 13)
#define KELO_HAL_UCPD_TYPECEVT1 (1u << 14)
#define KELO_HAL_UCPD_TYPECEVT2 (1u << 15)

// CC1 (PA15) and CC2 (PB15) analog; UCPD1 and CRC clocks on; CFGR1 with the
// peripheral off (clock prescaler field 1, transition window 9, inter-frame
// gap 14, half-bit divider 13); fast-role-swap reception off; Type-C event and
// hard-reset interrupts; SOP and Hard Reset ordered sets; dead-battery
// pull-downs off; peripheral on; both CC lines enabled in sink (Rd) mode.
void kelo_hal_ucpd_init(void);
// Waits, without limit, for the first Type-C event on either line and clears it.
void kelo_hal_ucpd_wait_typec_event(void);
// Type-C voltage state of CC1 and CC2 (0 none, 1 default USB, 2 1.5 A, 3 3 A).
void kelo_hal_ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2);
// Type-C detectors of both lines on or off.
void kelo_hal_ucpd_typec_detectors(bool enable);
// The line (1 or 2) the PD transceiver uses.
void kelo_hal_ucpd_select_cc(uint8_t line);
// PD receiver on or off.
void kelo_hal_ucpd_rx_enable(bool enable);
// Interrupt enable bits (KELO_HAL_UCPD_*) set or cleared.
void kelo_hal_ucpd_irq_enable(uint32_t mask, bool enable);
uint32_t kelo_hal_ucpd_status(void);
void kelo_hal_ucpd_clear(uint32_t mask);
uint8_t kelo_hal_ucpd_read_byte(void);
void kelo_hal_ucpd_write_byte(uint8_t byte);
// Ordered set of the message being received (0 SOP ... 7).
uint8_t kelo_hal_ucpd_rx_ordset(void);
// Starts an SOP message of `size` bytes (fed on TXIS).
void kelo_hal_ucpd_send_sop(size_t size);
// Sends a Hard Reset ordered set.
void kelo_hal_ucpd_send_hard_reset(void);

#ifdef __cplusplus
}
#endif
