# FlashProgram: programs r5 bytes from the RAM buffer at r6 to flash at r4, a page per
# high-voltage step. The range must lie inside the main array or the SHADOW_BLOCKS shadow
# blocks. Words only partly inside the range are merged with 0xFF (programming cannot set
# bits). Results: 0 done (also for no bytes), RES_RANGE for a range outside flash or one
# that wraps, RES_PROGRAM_FAILED when the module is busy or stopped, a step fails or DONE
# never comes.
        .include "c90fl_regs.inc"
        .section .text,"axv"
        .globl agent_start
        .globl agent_return

# Registers: r31 configuration, r24 module, r25 word address, r7 end, r2 source - dest,
# r28 page mask, r29 option flag, r30 saved BIUCR.
agent_start:
        se_mr r31, r3
        se_li r3, 0
        se_cmpi r5, 0
        se_bc 1, eq, done
        se_mr r7, r4
        se_add r7, r5                   # end
        e_li r3, RES_RANGE
        se_cmpl r7, r4
        se_bc 1, lt, done               # wraps
        se_lwz r24, CFG_BANK_BASE(r31)
        se_cmpl r4, r24
        se_bc 1, lt, shadow_range
        se_lwz r25, CFG_MAIN_SIZE(r31)
        se_add r25, r24
        se_cmpl r7, r25
        se_bc 0, gt, in_range
shadow_range:
        se_lwz r24, CFG_SHADOW_BASE(r31)
        se_cmpl r4, r24
        se_bc 1, lt, done
        se_lwz r25, CFG_SHADOW_SIZE(r31)
        .if SHADOW_BLOCKS == 2
        se_slwi r25, 1
        .endif
        se_add r25, r24
        se_cmpl r7, r25
        se_bc 1, gt, done
in_range:
        se_lwz r24, CFG_REG_BASE(r31)
        se_lwz r27, MCR(r24)
        e_li r3, RES_PROGRAM_FAILED
        e_andi. r27, r27, MCR_BUSY | MCR_STOP
        se_bc 0, eq, done               # leaves the module alone
        se_lwz r28, CFG_PAGE_SIZE(r31)
        se_cmpli r28, 4
        se_bc 1, lt, 1f
        se_mr r27, r28
        se_subi r28, 1
        se_and. r27, r28
        se_bc 1, eq, 2f                 # a power of two
1:      se_li r28, 3
2:      se_lwz r29, CFG_OPTION(r31)
        se_cmpi r29, 0
        se_bc 1, eq, 3f
        se_lwz r30, BIUCR(r24)
        se_li r27, 0
        se_stw r27, BIUCR(r24)
3:      se_li r27, MCR_PGM
        se_stw r27, MCR(r24)
        se_mr r2, r6
        se_sub r2, r4
        e_rlwinm r25, r4, 0, 0, 29      # first word

next_word:
        se_cmpl r25, r4
        se_bc 1, lt, partial
        se_mr r27, r25
        se_addi r27, 4
        se_cmpl r27, r7
        se_bc 1, gt, partial
        se_mr r27, r25
        se_add r27, r2
        se_lwz r26, 0(r27)              # a whole word of the range (RAM allows misalignment)
        se_b store
partial:
        se_mr r5, r25
        se_li r26, 0
        se_li r27, 4
        se_mtctr r27
4:      se_slwi r26, 8
        se_cmpl r5, r4
        se_bc 1, lt, 5f
        se_cmpl r5, r7
        se_bc 0, lt, 5f
        se_mr r27, r5
        se_add r27, r2
        se_lbz r27, 0(r27)
        se_or r26, r27
        se_b 6f
5:      e_ori r26, r26, 0xFF
6:      se_addi r5, 1
        e_bc 2, 0, 4b
store:
        se_stw r26, 0(r25)              # the first word of a page is the interlock write
        se_addi r25, 4
        se_cmpl r25, r7
        se_bc 0, lt, program_page
        se_mr r27, r25
        se_and. r27, r28
        se_bc 0, eq, next_word
program_page:
        se_li r27, MCR_PGM | MCR_EHV
        se_stw r27, MCR(r24)
        e_lis r27, POLL_LIMIT_HI
        se_mtctr r27
7:      se_lwz r27, MCR(r24)
        e_andi. r27, r27, MCR_DONE
        se_bc 0, eq, 8f
        e_bc 2, 0, 7b
        se_li r27, MCR_PGM
        se_stw r27, MCR(r24)
        se_b failed
8:      se_lwz r27, MCR(r24)
        e_andi. r27, r27, MCR_PEG
        se_li r5, MCR_PGM
        se_stw r5, MCR(r24)
        se_bc 1, eq, failed
        se_cmpl r25, r7
        se_bc 1, lt, next_word
        se_li r3, 0
        se_b finish
failed:
        e_li r3, RES_PROGRAM_FAILED
finish:
        se_li r27, 0
        se_stw r27, MCR(r24)
        se_cmpi r29, 0
        se_bc 1, eq, done
        se_stw r30, BIUCR(r24)
done:
        se_blr
agent_return:
        se_illegal
