# FlashErase: erases the selected main-array blocks in one high-voltage step, then the
# selected shadow blocks one step each. r4 shadow flags (bit 0 the first shadow block, bit 1
# the second, dual layout only), r5 low, r6 mid, r7 high block masks. LAYOUT picks where the
# select bits of each space live. Results: 0 done, RES_BUSY when another operation owns the
# module, RES_ERASE_FAILED when it is stopped, a step fails or DONE never comes.
        .include "c90fl_regs.inc"
        .section .text,"axv"
        .globl agent_start
        .globl agent_return

# MCR := value, through r27.
        .macro SET_MCR value
        se_li r27, \value
        se_stw r27, MCR(r24)
        .endm

# One high-voltage step of the erase sequence whose interlock write is done:
# r3 := 0, or RES_ERASE_FAILED when DONE never came or PEG stayed clear.
        .macro HV_STEP
        SET_MCR MCR_ERS | MCR_EHV
        e_lis r27, POLL_LIMIT_HI
        se_mtctr r27
.Lpoll\@:    se_lwz r27, MCR(r24)
        e_andi. r27, r27, MCR_DONE
        se_bc 0, eq, .Ldone\@
        e_bc 2, 0, .Lpoll\@
        SET_MCR MCR_ERS
        e_li r3, RES_ERASE_FAILED
        se_b .Lend\@
.Ldone\@:    se_lwz r27, MCR(r24)
        e_andi. r27, r27, MCR_PEG
        SET_MCR MCR_ERS
        se_li r3, 0
        se_bc 0, eq, .Lend\@
        e_li r3, RES_ERASE_FAILED
.Lend\@:
        .endm

# Erases the shadow block at r28: r3 := the step's result.
        .macro ERASE_AT
        SET_MCR MCR_ERS
        e_li r27, -1
        se_stw r27, 0(r28)
        HV_STEP
        SET_MCR 0
        .endm

# Writes the select registers from the masks; with r5, r6, r7 all zero it clears them.
        .macro WRITE_SELECTS
        .if LAYOUT == LAYOUT_STANDARD
        e_rlwinm r26, r5, 0, 16, 31
        e_rlwimi r26, r6, 16, 12, 15
        se_stw r26, LMSR(r24)
        e_rlwinm r26, r7, 0, 4, 31
        se_stw r26, HSR(r24)
        .elseif LAYOUT == LAYOUT_WIDE
        e_rlwinm r26, r5, 0, 22, 31
        e_rlwimi r26, r5, 6, 14, 15     # low bits 11..10 -> 17..16
        se_stw r26, LMSR(r24)
        e_rlwinm r26, r6, 0, 31, 31
        e_rlwimi r26, r6, 15, 12, 15    # mid bits 4..1 -> 19..16
        e_add16i r27, r24, WIDE_BANK
        se_stw r26, LMSR(r27)
        se_stw r7, HSR(r24)
        .else
        e_rlwinm r26, r5, 0, 24, 31
        e_rlwimi r26, r6, 16, 14, 15
        se_stw r26, LMSR(r24)
        e_rlwinm r26, r5, 24, 24, 31    # low bits 15..8 -> 7..0
        e_rlwimi r26, r6, 16, 14, 15
        e_lis r27, DUAL_BANK_HI
        se_stw r26, LMSR(r27)
        se_stw r7, HSR(r24)
        .endif
        .endm

agent_start:
        se_mr r31, r3
        se_lwz r24, CFG_REG_BASE(r31)
        se_lwz r26, MCR(r24)
        e_li r3, RES_BUSY
        e_andi. r27, r26, MCR_BUSY
        e_bc 0, 2, done                 # (a 16-bit branch cannot reach)
        e_li r3, RES_ERASE_FAILED
        e_andi. r27, r26, MCR_STOP
        e_bc 0, 2, done
        se_lwz r29, CFG_OPTION(r31)
        se_cmpi r29, 0
        se_bc 1, eq, 1f
        se_lwz r30, BIUCR(r24)
        se_li r27, 0
        se_stw r27, BIUCR(r24)
1:      se_li r3, 0
        se_mr r27, r5
        se_or r27, r6
        se_or r27, r7
        se_cmpi r27, 0
        se_bc 1, eq, shadows
        SET_MCR MCR_ERS
        WRITE_SELECTS
        se_lwz r28, CFG_BANK_BASE(r31)
        e_li r27, -1
        se_stw r27, 0(r28)              # interlock write: the main array
        HV_STEP
        se_li r5, 0
        se_li r6, 0
        se_li r7, 0
        WRITE_SELECTS
        SET_MCR 0

shadows:
        se_cmpi r3, 0
        se_bc 0, eq, restore
        se_mr r27, r4
        se_andi r27, 1
        se_cmpi r27, 0
        se_bc 1, eq, 2f
        se_lwz r28, CFG_SHADOW_BASE(r31)
        ERASE_AT
        .if LAYOUT == LAYOUT_DUAL
2:      se_cmpi r3, 0
        se_bc 0, eq, restore
        se_mr r27, r4
        se_andi r27, 2
        se_cmpi r27, 0
        se_bc 1, eq, restore
        se_lwz r28, CFG_SHADOW_BASE(r31)
        se_lwz r27, CFG_SHADOW_SIZE(r31)
        se_add r28, r27
        ERASE_AT
        .else
2:
        .endif

restore:
        se_cmpi r29, 0
        se_bc 1, eq, done
        se_stw r30, BIUCR(r24)
done:
        se_blr
agent_return:
        se_illegal
