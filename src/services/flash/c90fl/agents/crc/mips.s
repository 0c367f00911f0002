# CRC agent of the MIPS32 targets. In: $1 the table, $3 the crc, $4 the block's address,
# $5 the address of its last word; out: $3. Words are read whole, so the byte order decides
# which end of a word holds the lowest-addressed byte: BIG_ENDIAN picks the extraction.
        .set    noreorder
        .set    noat
        .text
        .globl  agent_start, agent_breakpoint
agent_start:
word:   lw      $8, 0($4)
        li      $9, 4
byte:
.if BIG_ENDIAN
        srl     $10, $8, 24
        sll     $8, $8, 8
.else
        andi    $10, $8, 0xff
        srl     $8, $8, 8
.endif
        xor     $10, $10, $3
        andi    $10, $10, 0xff
        sll     $10, $10, 2
        addu    $10, $10, $1
        lw      $10, 0($10)
        srl     $3, $3, 8
        addiu   $9, $9, -1
        bnez    $9, byte
        xor     $3, $3, $10
        sltu    $9, $4, $5
        bnez    $9, word
        addiu   $4, $4, 4
# Not in a delay slot, so a breakpoint here stops after the last word.
agent_breakpoint:
        nop
