# FlashInit: reports the module's geometry from MCR[SIZE], MCR[LAS] and MCR[MAS] into
# words 2 and 5 to 7 of the configuration block, and its event flags as the result
# (bit 1 EER, bit 0 RWE). It writes nothing to the module, so a busy or stopped module
# stays as it is for the erase agent to see.
        .include "c90fl_regs.inc"
        .section .text,"axv"
        .globl agent_start
        .globl agent_return
agent_start:
        se_mflr r25
        e_bl 1f
1:      se_mflr r24
        se_mtlr r25
        e_add16i r24, r24, tables - 1b
        se_lwz r4, CFG_REG_BASE(r3)
        se_lwz r5, MCR(r4)
        e_rlwinm r6, r5, 10, 27, 29     # SIZE code * 4
        se_add r6, r24
        se_lwz r7, 0(r6)                # main bytes
        e_rlwinm r6, r5, 15, 26, 28     # LAS code * 8
        se_add r6, r24
        e_lwz r26, LAS_TABLE(r6)        # low blocks
        e_lwz r27, LAS_TABLE + 4(r6)    # low bytes
        e_rlwinm r6, r5, 19, 28, 28     # MAS code * 8
        se_add r6, r24
        e_lwz r28, MAS_TABLE(r6)        # mid blocks
        e_lwz r29, MAS_TABLE + 4(r6)    # mid bytes
        se_mr r6, r7
        se_sub r6, r27
        se_sub r6, r29                  # main - low - mid
        se_cmpi r6, 0
        se_bc 0, lt, 2f
        se_li r6, 0
2:      se_srwi r6, 17                  # high blocks of 128 KiB
        se_stw r7, CFG_MAIN_SIZE(r3)
        se_stw r26, CFG_LOW_COUNT(r3)
        se_stw r28, CFG_MID_COUNT(r3)
        se_stw r6, CFG_HIGH_COUNT(r3)
        e_rlwinm r3, r5, 18, 30, 31     # EER -> bit 1, RWE -> bit 0
        se_blr
agent_return:
        se_illegal

        .balign 4
tables:
        .set SIZE_TABLE, 0
        .long 0x010000, 0x040000, 0x080000, 0x100000, 0x180000, 0x200000, 0x300000, 0
        .set LAS_TABLE, 32
        .long 0, 0
        .long 4, 0x10000
        .long 6, 0x40000
        .long 12, 0x40000
        .long 16, 0x80000
        .long 0, 0
        .long 0, 0
        .long 0, 0
        .set MAS_TABLE, 96
        .long 2, 0x40000
        .long 0, 0
