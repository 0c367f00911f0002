# Runs a CRC agent of the PowerPC targets under qemu-user. Standard input, read to its end
# into one executable buffer of BUFFER_BYTES, holds words in the target's byte order: the
# number of runs, the offsets of the image and of the table, then per run the offsets of the
# block and of its end, all from the buffer's start. The image's last instruction must hold
# `blr`, where the driver's breakpoint would stop it. Standard output gets the result
# register of each run. The agent may change any register but the link register (r1 is its
# table), so the state lives in memory.
        .macro  la reg, symbol
        lis     \reg, \symbol@ha
        addi    \reg, \reg, \symbol@l
        .endm

        .text
        .globl  _start
_start:
        la      r16, buffer
        lis     r17, BUFFER_BYTES@h
1:      li      r0, 3                   # read
        li      r3, 0
        mr      r4, r16
        mr      r5, r17
        sc
        bso     fail
        cmpwi   r3, 0
        beq     2f
        add     r16, r16, r3
        sub     r17, r17, r3
        b       1b
2:      la      r16, buffer
        la      r20, state
        lwz     r8, 0(r16)
        stw     r8, 0(r20)              # runs left
        addi    r9, r16, 12
        stw     r9, 4(r20)              # the next run
        la      r9, results
        stw     r9, 8(r20)              # its result
run:    la      r20, state
        lwz     r8, 0(r20)
        cmpwi   r8, 0
        beq     report
        lwz     r18, 4(r20)
        la      r16, buffer
        lwz     r8, 4(r16)
        add     r9, r16, r8
        lwz     r8, 8(r16)
        add     r1, r16, r8             # the table
        lwz     r8, 0(r18)
        add     r4, r16, r8             # the block
        lwz     r8, 4(r18)
        add     r5, r16, r8
        addi    r5, r5, -4              # its last word
        li      r3, -1                  # the initial crc
        mtctr   r9
        bctrl
        la      r20, state
        lwz     r8, 0(r20)
        addi    r8, r8, -1
        stw     r8, 0(r20)
        lwz     r9, 4(r20)
        addi    r9, r9, 8
        stw     r9, 4(r20)
        lwz     r9, 8(r20)
        stw     r3, 0(r9)
        addi    r9, r9, 4
        stw     r9, 8(r20)
        b       run
report: la      r16, buffer
        lwz     r5, 0(r16)
        slwi    r5, r5, 2
        la      r4, results
        li      r3, 1
        li      r0, 4                   # write
        sc
        li      r3, 0
        li      r0, 1                   # exit
        sc
fail:   li      r3, 2
        li      r0, 1
        sc

        .bss
        .balign 4
state:  .space  12
results: .space 4 * 256
buffer: .space  BUFFER_BYTES
