| Runs a CRC agent of the ColdFire targets under qemu-user. Standard input, read to its end
| into one executable buffer of BUFFER_BYTES, holds big-endian words: the number of runs,
| the offsets of the image and of the table, then per run the offsets of the block and of
| its end, all from the buffer's start. The image's last instruction must hold `rts`, where
| the driver's breakpoint would stop it. Standard output gets the result register of each
| run. The agent may change any register but the stack pointer, so the state lives in
| memory.
        .text
        .globl  _start
_start:
        lea     buffer, %a4
        move.l  #BUFFER_BYTES, %d4
1:      moveq   #3, %d0                 | read
        moveq   #0, %d1
        move.l  %a4, %d2
        move.l  %d4, %d3
        trap    #0
        tst.l   %d0
        bmi     fail
        beq     2f
        adda.l  %d0, %a4
        sub.l   %d0, %d4
        bra     1b
2:      lea     buffer, %a4
        lea     state, %a5
        move.l  (%a4), (%a5)            | runs left
        lea     12(%a4), %a3
        move.l  %a3, 4(%a5)             | the next run
        lea     results, %a3
        move.l  %a3, 8(%a5)             | its result
run:    lea     state, %a5
        tst.l   (%a5)
        beq     report
        move.l  4(%a5), %a4
        lea     buffer, %a3
        move.l  8(%a3), %d1
        lea     (0, %a3, %d1.l), %a0    | the table
        move.l  (%a4), %d1
        lea     (0, %a3, %d1.l), %a1    | the block
        move.l  4(%a4), %d1
        lea     (0, %a3, %d1.l), %a2    | its end
        move.l  4(%a3), %d1
        lea     (0, %a3, %d1.l), %a3    | the image
        moveq   #-1, %d0                | the initial crc
        move.l  #0xff, %d3
        jsr     (%a3)
        lea     state, %a5
        subq.l  #1, (%a5)
        addq.l  #8, 4(%a5)
        move.l  8(%a5), %a4
        move.l  %d0, (%a4)+
        move.l  %a4, 8(%a5)
        bra     run
report: move.l  buffer, %d3
        lsl.l   #2, %d3
        move.l  #results, %d2
        moveq   #1, %d1
        moveq   #4, %d0                 | write
        trap    #0
        moveq   #0, %d1
        moveq   #1, %d0                 | exit
        trap    #0
fail:   moveq   #2, %d1
        moveq   #1, %d0
        trap    #0

        .bss
        .balign 4
state:  .space  12
results: .space 4 * 256
buffer: .space  BUFFER_BYTES
