@ The small CRC agent of the ARM targets whose flash is read a byte at a time, in Thumb
@ code; byte reads make it the same for either byte order. In: r0 the table, r1 the block's
@ address, r2 its end, r3 the crc, r6 0xff; out: r3.
        .syntax unified
        .thumb
        .text
        .globl  agent_start, agent_breakpoint
agent_start:
byte:   ldrb    r4, [r1]
        adds    r1, #1
        eors    r4, r3
        ands    r4, r6
        lsls    r4, r4, #2
        ldr     r4, [r0, r4]
        lsrs    r3, r3, #8
        eors    r3, r4
        cmp     r1, r2
        bcc     byte
agent_breakpoint:
        nop
