@ Runs a CRC agent of the ARM targets, Thumb code, under qemu-user (either byte order).
@ Standard input, read to its end into one executable buffer of BUFFER_BYTES, holds words in
@ the target's byte order: the number of runs, the offsets of the image and of the table,
@ then per run the offsets of the block and of its end, all from the buffer's start. The
@ image's last instruction must hold `bx lr`, where the driver's breakpoint would stop it.
@ Standard output gets the result register of each run. The agent may change any register
@ but lr, so the state lives in memory.
        .syntax unified
        .arm
        .text
        .globl  _start
_start:
        ldr     r4, =buffer
        mov     r5, #BUFFER_BYTES
1:      mov     r7, #3                  @ read
        mov     r0, #0
        mov     r1, r4
        mov     r2, r5
        svc     #0
        cmp     r0, #0
        blt     fail
        beq     2f
        add     r4, r4, r0
        sub     r5, r5, r0
        b       1b
2:      ldr     r4, =buffer
        ldr     r5, =state
        ldr     r8, [r4]
        str     r8, [r5]                @ runs left
        add     r9, r4, #12
        str     r9, [r5, #4]            @ the next run
        ldr     r9, =results
        str     r9, [r5, #8]            @ its result
run:    ldr     r5, =state
        ldr     r8, [r5]
        cmp     r8, #0
        beq     report
        ldr     r9, [r5, #4]
        ldr     r10, =buffer
        ldr     r8, [r10, #8]
        add     r0, r10, r8             @ the table
        ldr     r8, [r9]
        add     r1, r10, r8             @ the block
        ldr     r8, [r9, #4]
        add     r2, r10, r8             @ its end
        mvn     r3, #0                  @ the initial crc
        mov     r6, #0xff
        ldr     r8, [r10, #4]
        add     r8, r10, r8
        orr     r8, r8, #1              @ the image, in Thumb state
        mov     lr, pc
        bx      r8
        ldr     r5, =state
        ldr     r8, [r5]
        sub     r8, r8, #1
        str     r8, [r5]
        ldr     r9, [r5, #4]
        add     r9, r9, #8
        str     r9, [r5, #4]
        ldr     r9, [r5, #8]
        str     r3, [r9], #4
        str     r9, [r5, #8]
        b       run
report: ldr     r2, =buffer
        ldr     r2, [r2]
        lsl     r2, r2, #2
        ldr     r1, =results
        mov     r0, #1
        mov     r7, #4                  @ write
        svc     #0
        mov     r0, #0
        mov     r7, #1                  @ exit
        svc     #0
fail:   mov     r0, #2
        mov     r7, #1
        svc     #0
        .ltorg

        .bss
        .balign 4
state:  .space  12
results: .space 4 * 256
buffer: .space  BUFFER_BYTES
