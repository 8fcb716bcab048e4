/* The updater image: linked to run entirely from the 2,496 KiB of SRAM1-3
 * and SRAM5. The heap takes what the image leaves, up to the main stack at the
 * top, which serves reset and interrupts. */
MEMORY
{
  RAM (xrw) : ORIGIN = 0x20000000, LENGTH = 2496K
}

_sram_start = ORIGIN(RAM);
_estack = ORIGIN(RAM) + LENGTH(RAM);
/* The main stack (reset, then every interrupt, nested by priority) is 4 KiB:
 * the stack bound of tools/stack needs about 3 KiB, 1 KiB overflowed. */
_heap_end = _estack - 4096;
/* The heap the runtime is sized for (its figures, the update's buffers). */
_heap_min_size = 2129448;

ENTRY(Reset_Handler)

SECTIONS
{
  /* VTOR needs the table aligned to its size rounded up to a power of two. */
  .isr_vector : ALIGN(1024)
  {
    KEEP(*(.isr_vector))
  } > RAM

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > RAM

  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > RAM

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > RAM

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > RAM

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > RAM

  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    _ebss = .;
  } > RAM

  ASSERT(_ebss <= _heap_end - _heap_min_size, "the image leaves less than the runtime's heap of 2129448 bytes")
}
