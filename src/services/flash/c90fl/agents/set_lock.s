# SetLock: writes one lock field. r4 lock indicator, r5 lock bits, r6 the register's enable
# value (its password). Indicators below LOCK_BASE name a shadow block (indicator >> 1),
# primary when even, secondary when odd; above it: 0 low primary, 1 low secondary, 2 mid
# primary, 3 mid secondary, 4 high. LAYOUT picks where the fields of each space live.
# Results: 0 done, RES_UNHANDLED for an indicator this image does not handle,
# RES_LOCK_PASSWORD or RES_HIGH_PASSWORD when the register's enable bit stays clear.
        .include "c90fl_regs.inc"
        .section .text,"axv"
        .globl agent_start
        .globl agent_return

# r28 := the register at offset r26 (LMLR or SLMLR) of the dual layout's lock bank.
        .macro DUAL_REGISTER
        e_lis r28, DUAL_BANK_HI
        se_add r28, r26
        .endm

agent_start:
        se_mflr r25
        se_lwz r24, CFG_REG_BASE(r3)
        e_li r31, RES_LOCK_PASSWORD
        se_mr r26, r4                   # r26: LMLR or SLMLR offset, from the low bit
        se_andi r26, 1
        se_slwi r26, 3
        se_addi r26, LMLR
        se_mr r27, r26
        se_add r27, r24                 # r27: that register of the module
        se_cmpli r4, LOCK_BASE
        se_bc 1, lt, shadow
        se_subi r4, LOCK_BASE
        se_cmpli r4, 2
        se_bc 1, lt, low
        se_cmpli r4, 4
        se_bc 1, lt, mid
        se_bc 1, eq, high
        se_b unhandled

shadow:
        se_bgeni r29, 11                # bit 20
        e_rlwinm r30, r5, 20, 11, 11
        se_cmpli r4, 2
        se_bc 1, lt, 1f
        .if LAYOUT == LAYOUT_DUAL
        DUAL_REGISTER
        se_b write_last
        .else
        se_b unhandled
        .endif
1:      se_mr r28, r27
        se_b write_last

low:
        se_mr r28, r27
        .if LAYOUT == LAYOUT_STANDARD
        se_bmaski r29, 16
        e_rlwinm r30, r5, 0, 16, 31
        .elseif LAYOUT == LAYOUT_WIDE
        e_lis r29, 0x0003
        e_or2i r29, 0x03FF
        e_rlwinm r30, r5, 6, 14, 15     # bits 11..10 -> 17..16
        e_rlwimi r30, r5, 0, 22, 31     # bits 9..0
        .else
        se_bmaski r29, 8
        e_rlwinm r30, r5, 0, 24, 31
        se_bl write_register
        se_cmpi r3, 0
        se_bc 0, eq, done
        DUAL_REGISTER
        e_rlwinm r30, r5, 24, 24, 31    # bits 15..8 -> 7..0
        .endif
        se_b write_last

mid:
        .if LAYOUT == LAYOUT_STANDARD
        se_mr r28, r27
        e_lis r29, 0x000F
        e_rlwinm r30, r5, 16, 12, 15    # bits 3..0 -> 19..16
        .elseif LAYOUT == LAYOUT_WIDE
        e_add16i r28, r27, WIDE_BANK
        e_lis r29, 0x000F
        e_or2i r29, 0x0001
        e_rlwinm r30, r5, 15, 12, 15    # bits 4..1 -> 19..16
        e_rlwimi r30, r5, 0, 31, 31     # bit 0
        .else
        se_mr r28, r27
        e_lis r29, 0x0003
        e_rlwinm r30, r5, 16, 14, 15    # bits 1..0 -> 17..16
        se_bl write_register
        se_cmpi r3, 0
        se_bc 0, eq, done
        DUAL_REGISTER
        .endif
        se_b write_last

high:
        e_add16i r28, r24, HLR
        se_bmaski r29, 24
        e_rlwinm r30, r5, 0, 8, 31
        e_li r31, RES_HIGH_PASSWORD

write_last:
        se_bl write_register
        se_b done

unhandled:
        e_li r3, RES_UNHANDLED
done:
        se_mtlr r25
        se_blr
agent_return:
        se_illegal

# Replaces the field r29 of the register at r28 with r30, first enabling the register with
# r6 when its enable bit (bit 31) is clear. r3 := 0, or r31 when the enable was refused.
write_register:
        se_lwz r7, 0(r28)
        se_cmpi r7, 0
        se_bc 1, lt, 1f
        se_stw r6, 0(r28)
        se_lwz r7, 0(r28)
        se_cmpi r7, 0
        se_bc 1, lt, 1f
        se_mr r3, r31
        se_blr
1:      se_andc r7, r29
        se_or r7, r30
        se_stw r7, 0(r28)
        se_li r3, 0
        se_blr
