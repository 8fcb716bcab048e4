// The processor's fault exceptions; each writes its cause lines and crashes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);

#ifdef __cplusplus
}
#endif
