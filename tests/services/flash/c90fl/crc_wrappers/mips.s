# Runs a CRC agent of the MIPS32 targets under qemu-user (either byte order). Standard
# input, read to its end into one executable buffer of BUFFER_BYTES, holds words in the
# target's byte order: the number of runs, the offsets of the image and of the table, then
# per run the offsets of the block and of its end, all from the buffer's start. The image's
# last instruction must hold `jr $ra`, where the driver's breakpoint would stop it. Standard
# output gets the result register of each run. The agent may change any register but $31, so
# the state lives in memory. The delay slot of that `jr` is the word behind the image, the
# table's first entry, 0: a nop.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        la      $16, buffer
        li      $17, BUFFER_BYTES
1:      li      $2, 4003                # read
        move    $4, $0
        move    $5, $16
        move    $6, $17
        syscall
        bnez    $7, fail
        nop
        beqz    $2, 2f
        addu    $16, $16, $2
        b       1b
        subu    $17, $17, $2
2:      la      $16, buffer
        la      $20, state
        lw      $8, 0($16)
        sw      $8, 0($20)              # runs left
        addiu   $9, $16, 12
        sw      $9, 4($20)              # the next run
        la      $9, results
        sw      $9, 8($20)              # its result
run:    la      $20, state
        lw      $8, 0($20)
        beqz    $8, report
        lw      $18, 4($20)
        la      $16, buffer
        lw      $8, 4($16)
        addu    $25, $16, $8
        lw      $8, 8($16)
        addu    $1, $16, $8             # the table
        lw      $8, 0($18)
        addu    $4, $16, $8             # the block
        lw      $8, 4($18)
        addu    $5, $16, $8
        addiu   $5, $5, -4              # its last word
        jalr    $25
        li      $3, -1                  # the initial crc
        la      $20, state
        lw      $8, 0($20)
        addiu   $8, $8, -1
        sw      $8, 0($20)
        lw      $9, 4($20)
        addiu   $9, $9, 8
        sw      $9, 4($20)
        lw      $9, 8($20)
        sw      $3, 0($9)
        addiu   $9, $9, 4
        b       run
        sw      $9, 8($20)
report: la      $16, buffer
        lw      $6, 0($16)
        sll     $6, $6, 2
        la      $5, results
        li      $4, 1
        li      $2, 4004                # write
        syscall
        move    $4, $0
        li      $2, 4001                # exit
        syscall
fail:   li      $4, 2
        li      $2, 4001
        syscall

        .bss
        .balign 4
state:  .space  12
results: .space 4 * 256
buffer: .space  BUFFER_BYTES
