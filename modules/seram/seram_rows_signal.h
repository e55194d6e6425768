// The signal page and the volatile adapt page: every measurable variable at its fixed offset, with its start value.
//
// These lists are the only definition of both pages (see seram_rows_data.h for the row form:
// X(name, virtual address, element type, element count, start value)). Each variable has one
// writer; readers reach it by name or, through the measurement services, by its address.
#pragma once

// Lays out the variables that can be measured as lists which a caller expands with its own X, so
// that storage, start values and addresses can all be drawn from the same rows. The signal page
// starts at 0x40000 and the volatile adapt page at 0x50000, and each has its own list because the
// two are expanded separately. An offset is written out in its row and not counted up from the row
// before, so removing a variable leaves a gap and moves no other address. A list with no rows
// expands to nothing, which lets a caller name it unconditionally.
#define SERAM_SIGPAGE_ROWS(X)                                                  \
  X(RtpIndex, 0x40000, int32_t, 1, 0)                                         \
  X(can_NodeState, 0x40004, uint8_t, 2, 0)                                    \
  X(can_ReceiveCnt, 0x40008, uint32_t, 2, 0)                                  \
  X(ana01, 0x40010, float, 1, 0)                                              \
  X(ana02, 0x40014, float, 1, 0)                                              \
  X(ana03, 0x40018, float, 1, 0)                                              \
  X(ana04, 0x4001C, float, 1, 0)                                              \
  X(ana05, 0x40020, float, 1, 0)                                              \
  X(ana06, 0x40024, float, 1, 0)                                              \
  X(ana07, 0x40028, float, 1, 0)                                              \
  X(ana08, 0x4002C, float, 1, 0)                                              \
  X(ana09, 0x40030, float, 1, 0)                                              \
  X(ana10, 0x40034, float, 1, 0)                                              \
  X(ana11, 0x40038, float, 1, 0)                                              \
  X(ana12, 0x4003C, float, 1, 0)                                              \
  X(ana13, 0x40040, float, 1, 0)                                              \
  X(ana14, 0x40044, float, 1, 0)                                              \
  X(ana15, 0x40048, float, 1, 0)                                              \
  X(ana16, 0x4004C, float, 1, 0)                                              \
  X(ana17, 0x40050, float, 1, 0)                                              \
  X(ana18, 0x40054, float, 1, 0)                                              \
  X(ana19, 0x40058, float, 1, 0)                                              \
  X(ana20, 0x4005C, float, 1, 0)                                              \
  X(ana21, 0x40060, float, 1, 0)                                              \
  X(ana22, 0x40064, float, 1, 0)                                              \
  X(ana23, 0x40068, float, 1, 0)                                              \
  X(ana24, 0x4006C, float, 1, 0)                                              \
  X(ana25, 0x40070, float, 1, 0)                                              \
  X(ana26, 0x40074, float, 1, 0)                                              \
  X(usb_mediastate, 0x40078, uint8_t, 1, 0)                                   \
  X(usb_errcnt, 0x4007A, uint16_t, 1, 0)                                      \
  X(usb_portsc1, 0x4007C, uint32_t, 1, 0)                                     \
  X(usb_intr_status, 0x40080, uint32_t, 1, 0)                                 \
  X(usb_reset_endp_err, 0x40084, uint16_t, 1, 0)                              \
  X(usb_errint_cnt, 0x40086, uint16_t, 1, 0)                                  \
  X(usb_scsi_err, 0x40088, uint16_t, 1, 0)                                    \
  X(usb_urb_err, 0x4008A, uint16_t, 1, 0)                                     \
  X(usb_stall_cnt, 0x4008C, uint16_t, 1, 0)                                   \
  X(usb_mount_err, 0x4008E, uint16_t, 1, 0)                                   \
  X(usb_mount_ok, 0x40090, uint16_t, 1, 0)                                    \
  X(usb_msc_err, 0x40092, uint16_t, 1, 0)                                     \
  X(usb_bbb_err, 0x40094, uint16_t, 1, 0)                                     \
  X(usb_xbd_err, 0x40096, uint16_t, 1, 0)                                     \
  X(usb_ehcd_err, 0x40098, uint16_t, 1, 0)                                    \
  X(usb_einit_err, 0x4009A, uint16_t, 1, 0)                                   \
  X(usb_trans_err, 0x4009C, uint16_t, 1, 0)                                   \
  X(usb_util_err, 0x4009E, uint16_t, 1, 0)                                    \
  X(usb_reset_cnt, 0x400A0, uint16_t, 1, 0)                                   \
  X(usb_reset_mask, 0x400A2, uint16_t, 1, 0)                                  \
  X(usb_phy_linestate, 0x400A4, uint8_t, 1, 0)                                \
  X(cpu_load, 0x400A8, float, 2, 0)                                           \
  X(cpu_load_10ms, 0x400B0, float, 2, 0)                                      \
  X(cpu_load_100ms, 0x400B8, float, 2, 0)                                     \
  X(prf_timestamp, 0x400C0, uint32_t, 1, 0)                                   \
  X(prf_baserate, 0x400C4, uint32_t, 1, 0)                                    \
  X(prf_mon_meas_tid, 0x400C8, uint32_t, 4, 0)                                \
  X(cpu_task_load, 0x400D8, float, 4, 0)                                      \
  X(ftp_UserLoggedIn, 0x400E8, uint32_t, 1, 0)                                \
  X(card_part1_size, 0x400EC, uint32_t, 1, 0)                                 \
  X(card_part2_size, 0x400F0, uint32_t, 1, 0)                                 \
  X(sb_laptime_vkt, 0x40108, uint32_t, 1, 0)                                  \
  X(can_samplepoint, 0x40150, float, 2, 0)                                    \
  X(can_sjw, 0x40158, uint8_t, 2, 0)                                          \
  X(memory_canin, 0x40160, uint32_t, 1000, 0)                                 \
  X(carid_vkt_info, 0x41104, char, 32, "")                                    \
  X(B_Laptriggerpin, 0x41124, uint8_t, 1, 0)                                  \
  X(B_laptrig_1ms, 0x41125, uint8_t, 1, 0)                                    \
  X(time_hour, 0x41126, uint8_t, 1, 0)                                        \
  X(time_on, 0x41128, uint16_t, 1, 0)                                         \
  X(time_min, 0x4112A, uint8_t, 1, 0)                                         \
  X(time_sec, 0x4112B, uint8_t, 1, 0)                                         \
  X(simu8_1, 0x4112C, uint8_t, 1, 0)                                          \
  X(simu8_2, 0x4112D, uint8_t, 1, 0)                                          \
  X(simu8_3, 0x4112E, uint8_t, 1, 0)                                          \
  X(simu8_4, 0x4112F, uint8_t, 1, 0)                                          \
  X(simu8_5, 0x41130, uint8_t, 1, 0)                                          \
  X(time_year, 0x41131, uint8_t, 1, 0)                                        \
  X(time_mon, 0x41132, uint8_t, 1, 0)                                         \
  X(time_day, 0x41133, uint8_t, 1, 0)                                         \
  X(simu16_1, 0x41134, uint16_t, 1, 0)                                        \
  X(simu16_2, 0x41136, uint16_t, 1, 0)                                        \
  X(simu16_3, 0x41138, uint16_t, 1, 0)                                        \
  X(simu16_4, 0x4113A, uint16_t, 1, 0)                                        \
  X(simu16_5, 0x4113C, uint16_t, 1, 0)                                        \
  X(time_msec, 0x4113E, uint16_t, 1, 0)                                       \
  X(time_hhmmss, 0x41140, uint32_t, 1, 0)                                     \
  X(variables_value, 0x41180, float, 32, 0)                                   \
  X(error_location_rotate, 0x41200, uint16_t, 1, 0xFFFF)                      \
  X(error_type_rotate, 0x41202, uint16_t, 1, 0xFFFF)                          \
  X(error_active_rotate, 0x41204, uint8_t, 1, 0)                              \
  X(error_state, 0x41205, uint8_t, 1, 0)                                      \
  X(error_num_entries, 0x41206, uint8_t, 1, 0)                                \
  X(error_num_act, 0x41207, uint8_t, 1, 0)                                    \
  X(error_act_loc_rotate, 0x41208, uint16_t, 1, 0xFFFF)                       \
  X(error_act_type_rotate, 0x4120A, uint16_t, 1, 0xFFFF)                      \
  X(error_location, 0x4120C, uint16_t, 20, 0xFFFF)                            \
  X(error_type, 0x41234, uint16_t, 20, 0xFFFF)                                \
  X(error_duration, 0x4125C, uint16_t, 20, 0)                                 \
  X(error_timestamp, 0x41284, uint32_t, 20, 0)                                \
  X(error_timestamp_yyyymmdd, 0x412D4, uint32_t, 20, 0)                       \
  X(error_timestamp_hhmmss, 0x41324, uint32_t, 20, 0)                         \
  X(error_count, 0x41374, uint8_t, 20, 0)                                     \
  X(error_active, 0x41388, uint8_t, 20, 0)                                    \
  X(error_mil, 0x4139C, uint8_t, 20, 0)                                       \
  X(ecu_annotation_info, 0x413B0, char, 256, "")                              \
  X(b_pwr_good, 0x4154C, uint8_t, 1, 0)                                       \
  X(tecu_core, 0x41555, uint8_t, 1, 0)                                        \
  X(ub, 0x41558, uint8_t, 1, 0)                                               \
  X(ss_delay, 0x41560, uint16_t, 1, 0)                                        \
  X(meas_write_rate_intern, 0x415D0, float, 2, 0)                             \
  X(fifo_full_ctr, 0x41640, uint16_t, 1, 0)                                   \
  X(fifo_load_max_R100ms, 0x41642, uint8_t, 1, 0)                             \
  X(fifo_load_max_R10ms, 0x41643, uint8_t, 1, 0)                              \
  X(fifo_load_max_R1ms, 0x41644, uint8_t, 1, 0)                               \
  X(fifo_load_max_R1s, 0x41645, uint8_t, 1, 0)                                \
  X(fifo_load_max_R200ms, 0x41646, uint8_t, 1, 0)                             \
  X(fifo_load_max_R20ms, 0x41647, uint8_t, 1, 0)                              \
  X(fifo_load_max_R2ms, 0x41648, uint8_t, 1, 0)                               \
  X(fifo_load_max_R500ms, 0x41649, uint8_t, 1, 0)                             \
  X(fifo_load_max_R50ms, 0x4164A, uint8_t, 1, 0)                              \
  X(fifo_load_max_R5ms, 0x4164B, uint8_t, 1, 0)                               \
  X(fifo_load_max_Rsync, 0x4164C, uint8_t, 1, 0)                              \
  X(fifo_load_max_Rlap, 0x4164D, uint8_t, 1, 0)                               \
  X(fifo_load_max_Rlap_sb, 0x4164E, uint8_t, 1, 0)                            \
  X(ccpmr_status, 0x41700, uint8_t, 2, 0)                                     \
  X(xcpmr_status, 0x41704, uint8_t, 8, 0)                                     \
  X(xcpmr_timestamp, 0x4170C, uint8_t, 8, 0)                                  \
  X(xcpmr_wander, 0x41714, int32_t, 8, 0)                                     \
  X(mem_free_mb, 0x41780, float, 1, 0)                                        \
  X(mem_biggest_free_blk_mb, 0x41784, float, 1, 0)                            \
  X(B_rev1, 0x4179C, uint8_t, 1, 0)                                           \
  X(B_rev2, 0x4179D, uint8_t, 1, 0)                                           \
  X(B_rev3, 0x4179E, uint8_t, 1, 0)                                           \
  X(B_rev4, 0x4179F, uint8_t, 1, 0)                                           \
  X(ts_gaperrcnt, 0x417A0, uint8_t, 1, 0)                                     \
  X(ts_state, 0x417A1, uint8_t, 1, 0)                                         \
  X(ts_short_circ, 0x417A2, uint8_t, 1, 0)                                    \
  X(ts_qsignal, 0x417A3, uint8_t, 1, 0)                                       \
  X(ts_qsync, 0x417A4, uint8_t, 1, 0)                                         \
  X(ts_extsync, 0x417A5, uint8_t, 1, 0)                                       \
  X(ts_signal, 0x417A6, uint8_t, 1, 0)                                        \
  X(ts_pinlevel, 0x417A7, uint8_t, 1, 0)                                      \
  X(ts_master, 0x417A8, uint8_t, 1, 0)                                        \
  X(ts_value, 0x417AC, uint32_t, 1, 0)                                        \
  X(ts_steady, 0x417B0, uint32_t, 1, 0)                                       \
  X(ts_glcnt, 0x417B4, uint32_t, 1, 0)                                        \
  X(serialnum, 0x417D0, int16_t, 1, -1)                                       \
  X(serialnum_ascii, 0x417D2, char, 16, "")                                   \
  X(partnum, 0x417E2, char, 16, "")                                           \
  X(fuelcons_scope1, 0x417F4, float, 1, 0)                                    \
  X(fuelcons_scope2, 0x417F8, float, 1, 0)

// Variables that still have their own definition in the component that writes them: their
// places are reserved here until the definition moves up into SERAM_SIGPAGE_ROWS.
#define SERAM_SIGPAGE_MOVING_ROWS(X)

// The two rows touch: usb_serial takes 20 bytes (0x14) from 0x50000, so adjust_data_nv_copy begins
// at 0x50014, which is a multiple of 4 as its floats need. One more byte in usb_serial would
// overlap the first float, and moving the floats has to keep that alignment. The float table takes
// 1792 x 4 = 7168 bytes (0x1C00) and ends at 0x51C14, so a further row can start there at the
// earliest. Both rows start as zeros, so a reader that comes before the first write sees 0 in
// every element.
#define SERAM_ADAPTVOL_ROWS(X)                                                 \
  X(usb_serial, 0x50000, uint8_t, 20, 0)                                       \
  X(adjust_data_nv_copy, 0x50014, float, 1792, 0)
