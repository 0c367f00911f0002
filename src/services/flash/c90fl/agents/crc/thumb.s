@ CRC agent of the ARM targets, in Thumb code. In: r0 the table, r1 the block's address,
@ r2 its end, r3 the crc, r6 0xff; out: r3. Words are read whole, so the byte order decides
@ which end of a word holds the lowest-addressed byte: BIG_ENDIAN picks the extraction.
        .syntax unified
        .thumb
        .text
        .globl  agent_start, agent_breakpoint
agent_start:
word:   ldm     r1!, {r4}
        movs    r5, #4
byte:
.if BIG_ENDIAN
        lsrs    r7, r4, #24
        lsls    r4, r4, #8
.else
        movs    r7, r4
        lsrs    r4, r4, #8
.endif
        eors    r7, r3
        ands    r7, r6
        lsls    r7, r7, #2
        ldr     r7, [r0, r7]
        lsrs    r3, r3, #8
        eors    r3, r7
        subs    r5, #1
        bne     byte
        cmp     r1, r2
        bcc     word
agent_breakpoint:
        nop
