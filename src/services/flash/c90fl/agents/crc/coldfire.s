| CRC agent of the ColdFire targets, which are big-endian only. In: a0 the table, a1 the
| block's address, a2 its end, d0 the crc, d3 0xff; out: d0.
        .text
        .globl  agent_start, agent_breakpoint
agent_start:
        moveq   #24, %d5
word:   move.l  (%a1)+, %d2
        moveq   #4, %d4
| The lowest-addressed byte is the top one of the word.
byte:   move.l  %d2, %d1
        lsr.l   %d5, %d1
        lsl.l   #8, %d2
        eor.l   %d0, %d1
        and.l   %d3, %d1
        lsr.l   #8, %d0
        move.l  (0, %a0, %d1.l*4), %d1
        eor.l   %d1, %d0
        subq.l  #1, %d4
        bne.s   byte
        cmpa.l  %a2, %a1
        bcs.s   word
agent_breakpoint:
        nop
