# CRC agent of the PowerPC targets (not VLE). In: r1 the table, r3 the crc, r4 the block's
# address, r5 the address of its last word; out: r3. Words are read whole, so the byte order
# decides which end of a word holds the lowest-addressed byte: BIG_ENDIAN picks the extraction.
        .text
        .globl  agent_start, agent_breakpoint
agent_start:
word:   lwz     r6, 0(r4)
        li      r7, 4
        mtctr   r7
byte:
.if BIG_ENDIAN
        rotlwi  r6, r6, 8
        clrlwi  r8, r6, 24
.else
        clrlwi  r8, r6, 24
        rotrwi  r6, r6, 8
.endif
        xor     r8, r8, r3
        rlwinm  r8, r8, 2, 22, 29       # the table offset of (crc ^ byte) & 0xff
        lwzx    r8, r1, r8
        srwi    r3, r3, 8
        xor     r3, r3, r8
        bdnz    byte
        cmplw   r4, r5
        addi    r4, r4, 4
        blt     word
agent_breakpoint:
        nop
