/* LPC1768 memory map: vector table, code, constants and the load image of the
 * initialised data in flash; data, zeroed data and the stack in the local RAM.
 * The AHB RAM bank gets an (empty) entry in the start-up's section table only. */

MEMORY
{
    MFlash512 (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    RamLoc32  (rwx) : ORIGIN = 0x10000000, LENGTH = 32K
    RamAHB32  (rwx) : ORIGIN = 0x2007C000, LENGTH = 32K
}

/* The stack grows down from the top of the local RAM. */
_vStackTop = ORIGIN(RamLoc32) + LENGTH(RamLoc32);
/* Room that must stay free below it once data and zeroed data are placed. */
_StackMin = 1K;

ENTRY(ResetISR)

SECTIONS
{
    .text :
    {
        KEEP(*(.isr_vector))

        /* Section table walked by ResetISR: (load, run, length) per initialised-data
         * block, then (run, length) per zeroed block. */
        . = ALIGN(4);
        __section_table_start = .;
        __data_section_table = .;
        LONG(LOADADDR(.data));
        LONG(ADDR(.data));
        LONG(SIZEOF(.data));
        LONG(LOADADDR(.ahb_data));
        LONG(ADDR(.ahb_data));
        LONG(SIZEOF(.ahb_data));
        __data_section_table_end = .;
        __bss_section_table = .;
        LONG(ADDR(.bss));
        LONG(SIZEOF(.bss));
        LONG(ADDR(.ahb_bss));
        LONG(SIZEOF(.ahb_bss));
        __bss_section_table_end = .;
        __section_table_end = .;

        *(.after_vectors*)
        *(.text*)
        *(.rodata .rodata.* .constdata .constdata.*)
        . = ALIGN(4);

        /* C++ constructors of globals, run by ResetISR before main. */
        __init_array_start = .;
        KEEP(*(.preinit_array))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(4);
    } > MFlash512

    /* Unwind tables (cantunwind entries only: the firmware has no exceptions). */
    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > MFlash512
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > MFlash512

    . = ALIGN(4);
    _etext = .;

    /* Initialised data: its load image follows the code in flash. */
    .data : ALIGN(4)
    {
        _data = .;
        *(vtable)
        *(.ramfunc*)
        *(.data*)
        . = ALIGN(4);
        _edata = .;
    } > RamLoc32 AT > MFlash512

    /* The AHB bank carries nothing; its entries stay in the table, zero-length. */
    .ahb_data : ALIGN(4)
    {
        __ahb_data_start = .;
        *(.ahb_data*)
        . = ALIGN(4);
        __ahb_data_end = .;
    } > RamAHB32 AT > MFlash512

    .ahb_bss (NOLOAD) : ALIGN(4)
    {
        __ahb_bss_start = .;
        *(.ahb_bss*)
        . = ALIGN(4);
        __ahb_bss_end = .;
    } > RamAHB32

    .bss (NOLOAD) : ALIGN(4)
    {
        _bss = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RamLoc32

    /* Destructors never run: main does not return. */
    /DISCARD/ : { *(.fini_array*) *(.fini) }

    _flash_used = LOADADDR(.ahb_data) + SIZEOF(.ahb_data) - ORIGIN(MFlash512);
    _ram_used = _ebss - ORIGIN(RamLoc32);

    ASSERT(ADDR(.text) == ORIGIN(MFlash512), "vector table must sit at address 0")
    ASSERT(_flash_used <= LENGTH(MFlash512), "image does not fit the 512 KiB flash")
    ASSERT(_ebss + _StackMin <= _vStackTop, "data and zeroed data leave no room for the stack")
}
