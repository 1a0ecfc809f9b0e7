@ A small image for the exception model: the test writes a scenario number (and
@ the stack pointer to start from) into RAM, the image runs it and records in
@ RAM what its handlers saw; every scenario ends at "done".
    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ SCENARIO, 0x10000000     @ written by the test
    .equ START_SP, 0x10000004     @ written by the test
    .equ ORDER_N,  0x10000008     @ characters in ORDER so far
    .equ ORDER,    0x10000010     @ who ran, in order: one character each
    .equ LOG,      0x10000040     @ SysTick: SP, LR, IPSR; TIMER0: LR, IPSR
    .equ SYST_CSR, 0xE000E010
    .equ NVIC_ISER0, 0xE000E100
    .equ NVIC_ISPR0, 0xE000E200
    .equ SHPR3_SYSTICK, 0xE000ED23
    .equ TIMER0_BIT, 2            @ interrupt 1
    .equ SSP0, 0x40088000
    .equ PASSES, 0x10000100       @ scenario 9: the passes the counting loop counted
    .equ PCONP, 0x400FC0C4
    .equ PCTIM3, 1 << 23
    .equ T3IR, 0x40094000
    .equ T3TCR, 0x40094004
    .equ T3TC, 0x40094008
    .equ T3MCR, 0x40094014
    .equ T3MR0, 0x40094018
    .equ TIMER3_BIT, 1 << 4       @ interrupt 4
    .equ TICK_AT, 0x10000104      @ scenario 10: TIMER3's count when its handler ran

    .text
vectors:
    .word 0x10008000
    .word reset
    .rept 13
    .word 0
    .endr
    .word systick                 @ 15
    .word 0                       @ 16 WDT: an empty slot
    .word timer0                  @ 17 TIMER0
    .word 0                       @ 18 TIMER1
    .word 0                       @ 19 TIMER2
    .word timer3                  @ 20 TIMER3

    .macro note char
    ldr r0, =ORDER_N
    ldr r1, [r0]
    adds r2, r1, #1
    str r2, [r0]
    ldr r0, =ORDER
    movs r2, #\char
    strb r2, [r0, r1]
    .endm

    @ SysTick every 1000 processor cycles, interrupt on
    .macro systick_on
    ldr r0, =SYST_CSR
    movw r1, #999
    str r1, [r0, #4]
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]
    .endm

    @ SSP0 in r4, enabled with 8-bit frames
    .macro ssp_on
    ldr r4, =SSP0
    movs r1, #7
    str r1, [r4]                  @ CR0: 8-bit frames
    movs r1, #2
    str r1, [r4, #0x10]           @ CPSR
    str r1, [r4, #4]              @ CR1: enabled
    .endm

    .global reset
    .thumb_func
reset:
    ldr r0, =START_SP
    ldr r0, [r0]
    mov sp, r0
    ldr r0, =SCENARIO
    ldr r0, [r0]
    cmp r0, #1
    beq stacking
    cmp r0, #2
    beq nesting
    cmp r0, #3
    beq masking
    cmp r0, #4
    beq wfi_masked
    cmp r0, #5
    beq undefined
    cmp r0, #6
    beq bad_read
    cmp r0, #7
    beq bad_write
    cmp r0, #8
    beq bad_fetch
    cmp r0, #9
    beq ssp_polls
    cmp r0, #10
    beq ssp_waits
    b done

@ 1: every register, the flags and SP are the same after the handler ran.
stacking:
    systick_on
    ldr r12, =0xA0000000
    msr APSR_nzcvq, r12           @ N and C set
    movw r0, #0x100
    movw r1, #0x101
    movw r2, #0x102
    movw r3, #0x103
    movw r4, #0x104
    movw r5, #0x105
    movw r6, #0x106
    movw r7, #0x107
    movw r8, #0x108
    movw r9, #0x109
    movw r10, #0x10A
    movw r11, #0x10B
    movw r12, #0x10C
    movw lr, #0x10E
    wfi
    .global after_wfi
after_wfi:
    nop
    b done

@ 2: SysTick at priority 1 pends TIMER0 at priority 0, which pre-empts it.
nesting:
    ldr r0, =SHPR3_SYSTICK
    movs r1, #8
    strb r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #TIMER0_BIT
    str r1, [r0]
    systick_on
    wfi
    note 'W'
    b done

@ 3: a pending interrupt waits while PRIMASK is set and runs right after CPSIE.
masking:
    ldr r0, =NVIC_ISER0
    movs r1, #TIMER0_BIT
    str r1, [r0]
    cpsid i
    ldr r0, =NVIC_ISPR0
    str r1, [r0]
    isb
    note '1'
    cpsie i
    note '2'
    b done

@ 4: WFI with PRIMASK set wakes on the interrupt without taking it.
wfi_masked:
    cpsid i
    systick_on
    wfi
    note '1'
    cpsie i
    note '2'
    b done

@ 5 to 8: faults, each of which stops the board.
undefined:
    udf #0
bad_read:
    ldr r0, =0x30000000
    ldr r1, [r0]
    b done
bad_write:
    ldr r0, =0x30000004
    str r0, [r0]
    b done
bad_fetch:
    ldr r0, =0x30000001
    bx r0

@ 9: frames on SSP0, the end of each waited for by a loop that calls a status
@ function: first a loop that keeps no state, then one that counts its passes.
@ Ends in a branch to itself (the board stands still there).
ssp_polls:
    ssp_on
    movs r6, #16
1:  str r6, [r4, #8]              @ a frame out
2:  movs r1, #4                   @ RNE
    mov r0, r4
    bl ssp_status
    cmp r0, #0
    beq 2b
    ldr r0, [r4, #8]              @ and back
    subs r6, #1
    bne 1b
    movs r6, #16
    movs r5, #0
3:  str r6, [r4, #8]
4:  adds r5, #1
    movs r1, #4
    mov r0, r4
    bl ssp_status
    cmp r0, #0
    beq 4b
    ldr r0, [r4, #8]
    subs r6, #1
    bne 3b
    ldr r0, =PASSES
    str r5, [r0]
5:  b 5b

@ 10: frames on SSP0, the end of each waited for by a loop of one block entered right
@ after the frame is written (no read of the status before the wait), while a TIMER3
@ match interrupts one of the waits; its handler notes the count it ran at. Ends in a
@ branch to itself.
ssp_waits:
    ssp_on
    ldr r0, =PCONP
    ldr r1, [r0]
    orr r1, r1, #PCTIM3
    str r1, [r0]                  @ TIMER3 powered
    ldr r0, =T3MR0
    movs r1, #240                 @ a match 960 cycles on: inside a wait
    str r1, [r0]
    ldr r0, =T3MCR
    movs r1, #1                   @ interrupt on MR0
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #TIMER3_BIT
    str r1, [r0]
    ldr r0, =T3TCR
    movs r1, #1
    str r1, [r0]                  @ counting
    movs r6, #32
1:  str r6, [r4, #8]              @ a frame out
    b 2f                          @ the wait is a block of its own, as after a loop's test
2:  ldr r3, [r4, #12]             @ SR
    lsls r3, r3, #29              @ RNE into N
    bpl 2b
    ldr r0, [r4, #8]              @ and back
    subs r6, #1
    bne 1b
3:  b 3b

    .thumb_func
ssp_status:
    ldr r3, [r0, #12]             @ SR
    tst r3, r1
    ite ne
    movne r0, #1
    moveq r0, #0
    bx lr

    .thumb_func
systick:
    note 'S'
    ldr r0, =LOG
    mov r1, sp
    str r1, [r0]
    str lr, [r0, #4]
    mrs r1, ipsr
    str r1, [r0, #8]
    ldr r0, =SYST_CSR
    movs r1, #0
    str r1, [r0]
    ldr r0, =SCENARIO
    ldr r0, [r0]
    cmp r0, #2
    bne 1f
    ldr r0, =NVIC_ISPR0
    movs r1, #TIMER0_BIT
    str r1, [r0]
    isb
1:  note 's'
    mvn r0, #0                    @ the registers the hardware saves, clobbered
    mov r1, r0
    mov r2, r0
    mov r3, r0
    mov r12, r0
    bx lr

    .thumb_func
timer3:
    ldr r0, =T3TC
    ldr r1, [r0]
    ldr r0, =TICK_AT
    str r1, [r0]
    ldr r0, =T3IR
    movs r1, #1
    str r1, [r0]                  @ MR0's interrupt cleared
    ldr r0, =T3MCR
    movs r1, #0
    str r1, [r0]                  @ and no more
    bx lr

    .thumb_func
timer0:
    note 'T'
    ldr r0, =LOG
    str lr, [r0, #12]
    mrs r1, ipsr
    str r1, [r0, #16]
    bx lr

    .global done
done:
    nop
    b done
    .ltorg
