// The fixed labels of the registry, in the registry's order: parameters, signal-page variables, the adapt page.
//
// One entry per label:
//   R(name, factor, offset, mask)  the layout row of the same name gives address, type and count;
//   G(name, address, type, count)  address (virtual), type and count as given: labels that
//                                  describe part of a row (EPKID, epkid_vkt_info) or a row
//                                  counted otherwise (CfgMat_VC_config);
//   P(name, group)                 pending: no layout row yet, not registered. Group ROW:
//                                  variables and parameters of parts whose rows are still to be
//                                  added. meascalinfo_table.cpp refuses to compile while
//                                  a pending name has a row, so each moves to R when its row lands.
// Factor and offset are the label's physical conversion; mask 0x1 marks one-bit flags.
#pragma once

// Takes three macros and applies one to each label, so a single list can produce both the table
// and the checks in meascalinfo_table.cpp. Nothing separates the entries, so each macro must bring
// its own comma or semicolon. Order sets the index: EPKID is 0, epkid_vkt_info 1, ADC_DIAGNOSTIC
// 2. Pending entries take no index, so turning OUTINGCTR_MODE_TESTBENCH_RESET into an R entry
// moves MEAS_APP_DEBUG and all later labels up by one. Names must be unique and are case-sensitive
// (SIMU8_1 and simu8_1 are two labels), while addresses may repeat, as 0x20 does. Adding or
// removing an entry also means changing MEASCALINFO_LABELS_IN_LIST.
#define MEASCALINFO_LABELS(R, G, P) \
  G(EPKID, 0x20, 0, 13) \
  G(epkid_vkt_info, 0x20, 0, 32) \
  R(ADC_DIAGNOSTIC, 1.0f, 0.0f, 0) \
  G(CfgMat_VC_config, 0x48, 0, 32767) \
  R(CfgMat_Board_Channel, 1.0f, 0.0f, 0) \
  R(CfgMat_HWTindex, 1.0f, 0.0f, 0) \
  R(PwmOut_startdelay, 1.0f, 0.0f, 0) \
  R(CfgMat_AdjIndex, 1.0f, 0.0f, 0) \
  R(CfgMat_HWTRangeMonLower, 1.0f, 0.0f, 0) \
  R(CfgMat_HWTRangeMonUpper, 1.0f, 0.0f, 0) \
  R(CAN_BAUDRATES, 1.0f, 0.0f, 0) \
  R(CAN_SAMPLEPOINT, 1.0f, 0.0f, 0) \
  R(CAN_SJW, 1.0f, 0.0f, 0) \
  R(CfgMat_CanVersion, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Mb_CanIntf, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Mb_CanID, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_timeout_value, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_RZ_value, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_data_format, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_data_pos, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_timeout_ms, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_MsgInd, 1.0f, 0.0f, 0) \
  R(CfgMat_CanIn_Ch_RZ_type, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_CanID, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_CanDlc, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_ChksumType, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_ChksumMask, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_CounterStart, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_CounterEnd, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_address, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_mask, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_quant_a, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_quant_b, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_quant_c, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_quant_d, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_quant_e, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_quant_f, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_RZ_value, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_address, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_mask, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_fact, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_offs, 1.0f, 0.0f, 0) \
  R(CanOut_rate_limit, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_data_type, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_Event_edge, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_data_type, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_MsgInd, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_data_format, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_data_pos, 1.0f, 0.0f, 0) \
  R(CanOut_startdelay, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Mb_CanIntf, 1.0f, 0.0f, 0) \
  R(CfgMat_CanOut_Ch_RZ_type, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CMD_CANID, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CMDRET_CANID, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond1_Adr, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond1_Val, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond2_Adr, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond2_Val, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_DAQ_CANID, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CHAN_ADR, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CHAN_TIMEOUT, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CHAN_DEFAULT, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_STATIONADDRESS, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_STARTDELAY, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_DAQ_EVT_PRESC, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CANINT, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_ACTIVE, 1.0f, 0.0f, 0x1) \
  R(CfgMat_CcpMr_BIGENDIAN, 1.0f, 0.0f, 0x1) \
  R(CfgMat_CcpMr_MODE, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond2_size, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond2_Op, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CondComb_Op, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond1_size, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_Cond1_Op, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_DAQ_MRID, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_DAQ_ID, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_DAQ_ODT_NUM, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_DAQ_EVT_CHAN, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CHAN_ADEXTR, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CHAN_SIZE, 1.0f, 0.0f, 0) \
  R(CfgMat_CcpMr_CHAN_DAQ, 1.0f, 0.0f, 0) \
  R(ENGID, 1.0f, 0.0f, 0) \
  R(CARID, 1.0f, 0.0f, 0) \
  R(CARID_VKT, 1.0f, 0.0f, 0) \
  R(ECU_ANNOTATION, 1.0f, 0.0f, 0) \
  R(CARID_VKT_WRITE, 1.0f, 0.0f, 0x1) \
  R(ECU_ANNOTATION_WRITE, 1.0f, 0.0f, 0x1) \
  R(SIMU8_1, 1.0f, 0.0f, 0) \
  R(SIMU8_2, 1.0f, 0.0f, 0) \
  R(SIMU8_3, 1.0f, 0.0f, 0) \
  R(SIMU8_4, 1.0f, 0.0f, 0) \
  R(SIMU8_5, 1.0f, 0.0f, 0) \
  R(SIMU16_1, 1.0f, 0.0f, 0) \
  R(SIMU16_2, 1.0f, 0.0f, 0) \
  R(SIMU16_3, 1.0f, 0.0f, 0) \
  R(SIMU16_4, 1.0f, 0.0f, 0) \
  R(SIMU16_5, 1.0f, 0.0f, 0) \
  R(DEFAULT_GATEWAY_DEVICE_IP, 1.0f, 0.0f, 0) \
  R(GPS_BAUDRATE, 1.0f, 0.0f, 0) \
  R(SENS_5V_1_ENABLE, 1.0f, 0.0f, 0) \
  R(SENS_5V_2_ENABLE, 1.0f, 0.0f, 0) \
  R(SENS_5V_3_ENABLE, 1.0f, 0.0f, 0) \
  R(SENS_5V_4_ENABLE, 1.0f, 0.0f, 0) \
  R(SENS_10V_ENABLE, 1.0f, 0.0f, 0) \
  R(SENS_12V_ENABLE, 1.0f, 0.0f, 0) \
  R(USB_RESET, 1.0f, 0.0f, 0) \
  R(USB_REG_RESET, 1.0f, 0.0f, 0) \
  R(DEVICE_CONFIG, 1.0f, 0.0f, 0) \
  R(DATADELAY, 1.0f, 0.0f, 0) \
  R(ECU_TYPE, 1.0f, 0.0f, 0) \
  R(FILEFRAGMENTATION_TIME, 1.0f, 0.0f, 0) \
  R(PCODE, 1.0f, 0.0f, 0) \
  R(FILEFRAGMENTATION_SIZE, 1.0f, 0.0f, 0) \
  R(OUTINGCTR_MODE, 1.0f, 0.0f, 0) \
  P(OUTINGCTR_MODE_TESTBENCH_RESET, ROW) \
  R(MEAS_APP_DEBUG, 1.0f, 0.0f, 0) \
  R(LOGGING2_TARGET_PARTITION, 1.0f, 0.0f, 0) \
  R(MEAS_MAXFILECNT_PART1, 1.0f, 0.0f, 0) \
  R(MEAS_MAXFILECNT_PART2, 1.0f, 0.0f, 0) \
  R(KFXCOM_DBG_PID_1, 1.0f, 0.0f, 0) \
  R(KFXCOM_DBG_PID_2, 1.0f, 0.0f, 0) \
  R(KFXCOM_DBG_PING_PID, 1.0f, 0.0f, 0) \
  R(KFXCOM_DBG_PING_FREQ, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_UDP_ADDRESS, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_Cond_Adr, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_Cond_Val, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TIMESTAMP_TICKS, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_TIMESTAMP_WRAP, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CHAN_ADR, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CHAN_TIMEOUT, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CHAN_DEFAULT, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_UDP_PORT, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CANINTF, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CMD_CANID, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CMDRET_CANID, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TransportLayer, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_STARTDELAY, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_DAQ_EVT_PRESC, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_ACTIVE, 1.0f, 0.0f, 0x1) \
  R(CfgMat_XcpMr_BIGENDIAN, 1.0f, 0.0f, 0x1) \
  R(CfgMat_XcpMr_Cond_size, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_Cond_Op, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TIMESTAMP_SIZE, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TIMESTAMP_RESOLUTION, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_RELATE_TOTICKS, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_1, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_2, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_3, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_4, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_5, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_6, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_7, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_UUID_8, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_RELATED, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_READABLE, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_CLOCK_SYN, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_TIMESTAMP_TICKS, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_TIMESTAMP_RESOLUTION, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_TIMESTAMP_SIZE, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_TC_EPOCH, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_DAQ_MRID, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_DAQ_CANID, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_DAQ_ID, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_DAQ_ODT_NUM, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_DAQ_EVT_CHAN, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CHAN_ADEXTR, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CHAN_SIZE, 1.0f, 0.0f, 0) \
  R(CfgMat_XcpMr_CHAN_DAQ, 1.0f, 0.0f, 0) \
  R(RtpIndex, 1.0f, 0.0f, 0) \
  R(can_NodeState, 1.0f, 0.0f, 0) \
  R(can_ReceiveCnt, 1.0f, 0.0f, 0) \
  R(ana01, 1.0f, 0.0f, 0) \
  R(ana02, 1.0f, 0.0f, 0) \
  R(ana03, 1.0f, 0.0f, 0) \
  R(ana04, 1.0f, 0.0f, 0) \
  R(ana05, 1.0f, 0.0f, 0) \
  R(ana06, 1.0f, 0.0f, 0) \
  R(ana07, 1.0f, 0.0f, 0) \
  R(ana08, 1.0f, 0.0f, 0) \
  R(ana09, 1.0f, 0.0f, 0) \
  R(ana10, 1.0f, 0.0f, 0) \
  R(ana11, 1.0f, 0.0f, 0) \
  R(ana12, 1.0f, 0.0f, 0) \
  R(ana13, 1.0f, 0.0f, 0) \
  R(ana14, 1.0f, 0.0f, 0) \
  R(ana15, 1.0f, 0.0f, 0) \
  R(ana16, 1.0f, 0.0f, 0) \
  R(ana17, 1.0f, 0.0f, 0) \
  R(ana18, 1.0f, 0.0f, 0) \
  R(ana19, 1.0f, 0.0f, 0) \
  R(ana20, 1.0f, 0.0f, 0) \
  R(ana21, 1.0f, 0.0f, 0) \
  R(ana22, 1.0f, 0.0f, 0) \
  R(ana23, 1.0f, 0.0f, 0) \
  R(ana24, 1.0f, 0.0f, 0) \
  R(ana25, 1.0f, 0.0f, 0) \
  R(ana26, 1.0f, 0.0f, 0) \
  R(usb_mediastate, 1.0f, 0.0f, 0) \
  R(usb_errcnt, 1.0f, 0.0f, 0) \
  R(usb_portsc1, 1.0f, 0.0f, 0) \
  R(usb_intr_status, 1.0f, 0.0f, 0) \
  R(usb_reset_endp_err, 1.0f, 0.0f, 0) \
  R(usb_errint_cnt, 1.0f, 0.0f, 0) \
  R(usb_scsi_err, 1.0f, 0.0f, 0) \
  R(usb_urb_err, 1.0f, 0.0f, 0) \
  R(usb_stall_cnt, 1.0f, 0.0f, 0) \
  R(usb_mount_err, 1.0f, 0.0f, 0) \
  R(usb_mount_ok, 1.0f, 0.0f, 0) \
  R(usb_msc_err, 1.0f, 0.0f, 0) \
  R(usb_bbb_err, 1.0f, 0.0f, 0) \
  R(usb_xbd_err, 1.0f, 0.0f, 0) \
  R(usb_ehcd_err, 1.0f, 0.0f, 0) \
  R(usb_einit_err, 1.0f, 0.0f, 0) \
  R(usb_trans_err, 1.0f, 0.0f, 0) \
  R(usb_util_err, 1.0f, 0.0f, 0) \
  R(usb_reset_cnt, 1.0f, 0.0f, 0) \
  R(usb_reset_mask, 1.0f, 0.0f, 0) \
  R(usb_phy_linestate, 1.0f, 0.0f, 0) \
  R(cpu_load, 1.0f, 0.0f, 0) \
  R(cpu_load_10ms, 1.0f, 0.0f, 0) \
  R(cpu_load_100ms, 1.0f, 0.0f, 0) \
  R(prf_timestamp, 1.0f, 0.0f, 0) \
  R(prf_baserate, 1.0f, 0.0f, 0) \
  R(prf_mon_meas_tid, 1.0f, 0.0f, 0) \
  R(cpu_task_load, 1.0f, 0.0f, 0) \
  R(ftp_UserLoggedIn, 1.0f, 0.0f, 0) \
  R(card_part1_size, 1.0f, 0.0f, 0) \
  R(card_part2_size, 1.0f, 0.0f, 0) \
  R(adc_diagnostic_state, 1.0f, 0.0f, 0) \
  R(ss_delay, 1.0f, 0.0f, 0) \
  R(sb_cntdown_time_vkt, 1.0f, 0.0f, 0) \
  R(sb_llap_vkt, 1.0f, 0.0f, 0) \
  R(sb_lapcurr_vkt, 1.0f, 0.0f, 0) \
  R(sb_distlap_vkt, 1.0f, 0.0f, 0) \
  R(sb_laptime_vkt, 100.0f, 0.0f, 0) \
  R(sb_bestlaptime_vkt, 100.0f, 0.0f, 0) \
  R(sb_lastlaptime_vkt, 100.0f, 0.0f, 0) \
  R(sb_fuel_adaption_factor_vkt, 1.0f, 0.0f, 0) \
  R(sb_fuel_correction_factor_vkt, 1.0f, 0.0f, 0) \
  R(sb_fuel_tank_capacity_vkt, 1.0f, 0.0f, 0) \
  R(sb_fuel_target_lap_cons_vkt, 1.0f, 0.0f, 0) \
  R(sb_fuel_input_mode_vkt, 1.0f, 0.0f, 0) \
  R(sb_fuel_lap_remaining_mode_vkt, 1.0f, 0.0f, 0) \
  R(sb_fuelcons_vkt, 100.0f, 0.0f, 0) \
  R(sb_fuellap_vkt, 100.0f, 0.0f, 0) \
  R(sb_fuellapold_vkt, 100.0f, 0.0f, 0) \
  R(sb_fuelrem_vkt, 100.0f, 0.0f, 0) \
  R(sb_fueltotal_vkt, 10.0f, 0.0f, 0) \
  R(sb_fuel_laprem_vkt, 100.0f, 0.0f, 0) \
  R(can_samplepoint, 1.0f, 0.0f, 0) \
  R(can_sjw, 1.0f, 0.0f, 0) \
  R(memory_canin, 1.0f, 0.0f, 0) \
  R(ccpmr_status, 1.0f, 0.0f, 0) \
  R(carid_vkt_info, 1.0f, 0.0f, 0) \
  R(ecu_annotation_info, 1.0f, 0.0f, 0) \
  R(B_Laptriggerpin, 1.0f, 0.0f, 0x1) \
  R(time_hour, 1.0f, 0.0f, 0) \
  R(time_on, 1.0f, 0.0f, 0) \
  R(time_min, 1.0f, 0.0f, 0) \
  R(time_sec, 1.0f, 0.0f, 0) \
  R(simu8_1, 1.0f, 0.0f, 0) \
  R(simu8_2, 1.0f, 0.0f, 0) \
  R(simu8_3, 1.0f, 0.0f, 0) \
  R(simu8_4, 1.0f, 0.0f, 0) \
  R(simu8_5, 1.0f, 0.0f, 0) \
  R(time_year, 1.0f, 0.0f, 0) \
  R(time_mon, 1.0f, 0.0f, 0) \
  R(time_day, 1.0f, 0.0f, 0) \
  R(simu16_1, 1.0f, 0.0f, 0) \
  R(simu16_2, 1.0f, 0.0f, 0) \
  R(simu16_3, 1.0f, 0.0f, 0) \
  R(simu16_4, 1.0f, 0.0f, 0) \
  R(simu16_5, 1.0f, 0.0f, 0) \
  R(time_msec, 1.0f, 0.0f, 0) \
  R(time_hhmmss, 1.0f, 0.0f, 0) \
  R(error_location_rotate, 1.0f, 0.0f, 0) \
  R(error_type_rotate, 1.0f, 0.0f, 0) \
  R(error_active_rotate, 1.0f, 0.0f, 0) \
  R(error_state, 1.0f, 0.0f, 0) \
  R(error_num_entries, 1.0f, 0.0f, 0) \
  R(error_num_act, 1.0f, 0.0f, 0) \
  R(error_act_loc_rotate, 1.0f, 0.0f, 0) \
  R(error_act_type_rotate, 1.0f, 0.0f, 0) \
  R(Cfg_events_arr, 1.0f, 0.0f, 0) \
  R(event_write_cnt, 1.0f, 0.0f, 0) \
  R(event_send_cnt, 1.0f, 0.0f, 0) \
  R(event_send_discarded_cnt, 1.0f, 0.0f, 0) \
  R(gps_err_cnt, 1.0f, 0.0f, 0) \
  R(gps_msg_cnt, 1.0f, 0.0f, 0) \
  R(gps_year, 1.0f, 0.0f, 0) \
  R(gps_mon, 1.0f, 0.0f, 0) \
  R(gps_day, 1.0f, 0.0f, 0) \
  R(gps_hour, 1.0f, 0.0f, 0) \
  R(gps_min, 1.0f, 0.0f, 0) \
  R(gps_sec, 1.0f, 0.0f, 0) \
  R(gps_hsec, 1.0f, 0.0f, 0) \
  R(gps_smask, 1.0f, 0.0f, 0) \
  R(gps_sig, 1.0f, 0.0f, 0) \
  R(gps_fix, 1.0f, 0.0f, 0) \
  R(gps_PDOP, 1.0f, 0.0f, 0) \
  R(gps_HDOP, 1.0f, 0.0f, 0) \
  R(gps_VDOP, 1.0f, 0.0f, 0) \
  R(gps_lat, 1.0f, 0.0f, 0) \
  R(gps_long, 1.0f, 0.0f, 0) \
  R(gps_alt, 1.0f, 0.0f, 0) \
  R(gps_speed, 1.0f, 0.0f, 0) \
  R(gps_direction, 1.0f, 0.0f, 0) \
  R(gps_declination, 1.0f, 0.0f, 0) \
  R(gps_info_satid, 1.0f, 0.0f, 0) \
  R(gps_info_satinuse, 1.0f, 0.0f, 0) \
  R(gps_info_satelevation, 1.0f, 0.0f, 0) \
  R(gps_info_satazimuth, 1.0f, 0.0f, 0) \
  R(gps_info_satsigstrength, 1.0f, 0.0f, 0) \
  R(iecu_unit, 1.0f, 0.0f, 0) \
  R(ltecu, 10.0f, 0.0f, 0) \
  R(b_pwr_good, 1.0f, 0.0f, 0x1) \
  R(sens_5V_1_curr, 1.0f, 0.0f, 0x1) \
  R(sens_5V_2_curr, 1.0f, 0.0f, 0x1) \
  R(sens_5V_3_curr, 1.0f, 0.0f, 0x1) \
  R(sens_5V_4_curr, 1.0f, 0.0f, 0x1) \
  R(sens_10V_curr, 1.0f, 0.0f, 0x1) \
  R(sens_12V_curr, 1.0f, 0.0f, 0x1) \
  R(lttecu_max, 1.0f, 40.0f, 0) \
  R(tecu_core, 1.0f, 40.0f, 0) \
  R(utecu_core, 1.0f, 0.0f, 0) \
  R(ub, 10.0f, 0.0f, 0) \
  R(tecu_sys, 1.0f, 0.0f, 0) \
  R(tecu_sys_mx, 1.0f, 0.0f, 0) \
  R(tecu_sys_mn, 1.0f, 0.0f, 0) \
  R(vccint_sys, 1.0f, 0.0f, 0) \
  R(vccint_sys_mx, 1.0f, 0.0f, 0) \
  R(vccint_sys_mn, 1.0f, 0.0f, 0) \
  R(vccpint_sys, 1.0f, 0.0f, 0) \
  R(vccpint_sys_mn, 1.0f, 0.0f, 0) \
  R(vccpint_sys_mx, 1.0f, 0.0f, 0) \
  R(vccaux_sys, 1.0f, 0.0f, 0) \
  R(vccaux_sys_mn, 1.0f, 0.0f, 0) \
  R(vccaux_sys_mx, 1.0f, 0.0f, 0) \
  R(vccpaux_sys, 1.0f, 0.0f, 0) \
  R(vccpaux_sys_mn, 1.0f, 0.0f, 0) \
  R(vccpaux_sys_mx, 1.0f, 0.0f, 0) \
  R(vccmem_sys, 1.0f, 0.0f, 0) \
  R(statectrl_ok, 1.0f, 0.0f, 0) \
  R(statectrl_err, 1.0f, 0.0f, 0) \
  R(fractr, 1.0f, 0.0f, 0) \
  R(abslap, 1.0f, 0.0f, 0) \
  R(lapctr, 1.0f, 0.0f, 0) \
  R(outctr, 1.0f, 0.0f, 0) \
  P(meas_cnt_ecu, ROW) \
  P(meas_cnt_kqs, ROW) \
  P(meas_cnt_forked_arr, ROW) \
  P(meas_cnt_forked, ROW) \
  P(meas_cnt_int_arr, ROW) \
  P(meas_cnt_int, ROW) \
  P(meas_rate_m01, ROW) \
  P(meas_rate_m03, ROW) \
  P(meas_compression_m01, ROW) \
  P(meas_compression_m03, ROW) \
  R(meas_write_rate_intern, 1024.0f, 0.0f, 0) \
  P(meas_write_rate_usb, ROW) \
  P(meas_cnt_m01request, ROW) \
  P(meas_cnt_m01reply, ROW) \
  P(meas_cnt_m02request, ROW) \
  P(meas_cnt_m02reply, ROW) \
  P(meas_cnt_m03request, ROW) \
  P(meas_cnt_m03reply, ROW) \
  R(meas_app_startreq, 1.0f, 0.0f, 0) \
  R(meas_app_stopreq, 1.0f, 0.0f, 0) \
  R(meas_app_faststopreq, 1.0f, 0.0f, 0) \
  R(meas_app_blkstopreq, 1.0f, 0.0f, 0) \
  R(meas_app_reinitreq, 1.0f, 0.0f, 0) \
  R(meas_app_destroyreq, 1.0f, 0.0f, 0) \
  R(meas_app_running, 1.0f, 0.0f, 0) \
  P(meas_app_remoteread, ROW) \
  R(meas_globcond_m01, 1.0f, 0.0f, 0) \
  R(meas_globcond_m03, 1.0f, 0.0f, 0) \
  P(meas_maxFileCnt_part1, ROW) \
  P(meas_maxFileCnt_part2, ROW) \
  P(meas_maxFileCnt_usb, ROW) \
  P(meas_fileCnt_part1, ROW) \
  P(meas_fileCnt_part2, ROW) \
  P(meas_fileCnt_usb, ROW) \
  R(fifo_full_ctr, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R100ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R10ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R1ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R1s, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R200ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R20ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R2ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R500ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R50ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_R5ms, 1.0f, 0.0f, 0) \
  R(fifo_load_max_Rsync, 1.0f, 0.0f, 0) \
  R(fifo_load_max_Rlap, 1.0f, 0.0f, 0) \
  R(fifo_load_max_Rlap_sb, 1.0f, 0.0f, 0) \
  R(meas_app_hstinitreq, 1.0f, 0.0f, 0) \
  P(meas_pretrig_buf_state_ecu, ROW) \
  P(meas_pretrig_buf_state_kqs, ROW) \
  P(meas_pretrig_buf_cnt_ecu, ROW) \
  P(meas_pretrig_buf_cnt_kqs, ROW) \
  P(meas_pretrig_buf_cnt_ecu_max, ROW) \
  P(meas_pretrig_buf_cnt_kqs_max, ROW) \
  P(meas_pretrig_buf_size_ecu, ROW) \
  P(meas_pretrig_buf_size_kqs, ROW) \
  P(meas_pretrig_buf_size_ecu_max, ROW) \
  P(meas_pretrig_buf_size_kqs_max, ROW) \
  P(meas_backend_buf_cnt_ecu, ROW) \
  P(meas_backend_buf_cnt_kqs, ROW) \
  P(meas_backend_buf_cnt_ecu_max, ROW) \
  P(meas_backend_buf_cnt_kqs_max, ROW) \
  P(meas_backend_buf_size_ecu, ROW) \
  P(meas_backend_buf_size_kqs, ROW) \
  P(meas_backend_buf_size_ecu_max, ROW) \
  P(meas_backend_buf_size_kqs_max, ROW) \
  R(telemetry_state, 1.0f, 0.0f, 0) \
  R(tele_fastblock_dt, 1.0f, 0.0f, 0) \
  R(tele_slowblock_dt, 1.0f, 0.0f, 0) \
  R(tele_data_rate, 1.0f, 0.0f, 0) \
  R(tele_data_rate_kBit, 1.0f, 0.0f, 0) \
  R(telemetry_active, 1.0f, 0.0f, 0) \
  R(tele_modem_plmn, 1.0f, 0.0f, 0) \
  R(tele_modem_cid, 1.0f, 0.0f, 0) \
  R(tele_modem_band, 1.0f, 0.0f, 0) \
  R(tele_modem_cpuLoad, 1.0f, 0.0f, 0) \
  R(tele_modem_ping, 1.0f, 0.0f, 0) \
  R(tele_modem_rsrp, 1.0f, 0.0f, 0) \
  R(tele_modem_ethIn, 1.0f, 0.0f, 0) \
  R(tele_modem_ethOut, 1.0f, 0.0f, 0) \
  R(tele_modem_serIn, 1.0f, 0.0f, 0) \
  R(tele_modem_serOut, 1.0f, 0.0f, 0) \
  R(tele_modem_wanIn, 1.0f, 0.0f, 0) \
  R(tele_modem_wanOut, 1.0f, 0.0f, 0) \
  R(mem_free_mb, 1.0f, 0.0f, 0) \
  R(mem_biggest_free_blk_mb, 1.0f, 0.0f, 0) \
  R(kfxcom_dataloss_offline, 1.0f, 0.0f, 0) \
  R(kfxcom_version, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_mcRxCnt, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_mcRxErr, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_bcRxCnt, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_bcSeqCnt, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_bcRemSeqCnt_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_bcRemSeqCnt_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_dataCntOnline_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_dataCntOnline_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_dataCntOffline_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_dataCntOffline_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_noDataCnt_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_noDataCnt_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_cfg_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_cfg_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_init_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_init_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_entry_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_entry_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_cbstart_err_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_cbstart_err_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_setup_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_setup_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_meas_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_meas_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_meas_PID_NOMEAS_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_meas_PID_NOMEAS_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_destroy_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_destroy_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_instant_destroy_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_instant_destroy_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_offline_entry_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_offline_entry_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_offline_cbdata_err_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_offline_cbdata_err_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_mlist_err_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_ping_missing, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_ping_over, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_ping_max, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_ping_cnt, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_ping_error, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_mlistCnt_mlist_err_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_cmdState_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_cmdState_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_dataState_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dbg_dataState_2, 1.0f, 0.0f, 0) \
  R(kfxcom_remote_ver_1, 1.0f, 0.0f, 0) \
  R(kfxcom_remote_ver_2, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdTxCnt_1, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdTxCnt_2, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdTxErr_1, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdTxErr_2, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdRxCnt_1, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdRxCnt_2, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdRxErr_1, 1.0f, 0.0f, 0) \
  R(kfxcom_cmdRxErr_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dataTxCntOnline_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dataTxCntOnline_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dataTxCntOffline_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dataTxCntOffline_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dataTxerr_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dataTxerr_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dataRxCntOnline_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dataRxCntOnline_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dataRxCntOffline_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dataRxCntOffline_2, 1.0f, 0.0f, 0) \
  R(kfxcom_dataRxErr_1, 1.0f, 0.0f, 0) \
  R(kfxcom_dataRxErr_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_pid_state_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_pid_state_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_pid_state_req_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_pid_state_req_2, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_pid_state_run_1, 1.0f, 0.0f, 0) \
  R(kfxcom_gw_pid_state_run_2, 1.0f, 0.0f, 0) \
  R(pwm_err_ls_out_01_SCB, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_01_SCG, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_01_OL, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_01_OT, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_02_SCB, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_02_SCG, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_02_OL, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_02_OT, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_03_SCB, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_03_SCG, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_03_OL, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_03_OT, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_04_SCB, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_04_SCG, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_04_OL, 1.0f, 0.0f, 0x1) \
  R(pwm_err_ls_out_04_OT, 1.0f, 0.0f, 0x1) \
  R(B_rev1, 1.0f, 0.0f, 0x1) \
  R(B_rev2, 1.0f, 0.0f, 0x1) \
  R(B_rev3, 1.0f, 0.0f, 0x1) \
  R(B_rev4, 1.0f, 0.0f, 0x1) \
  R(ts_gaperrcnt, 1.0f, 0.0f, 0) \
  R(ts_state, 1.0f, 0.0f, 0) \
  R(ts_short_circ, 1.0f, 0.0f, 0) \
  R(ts_qsignal, 1.0f, 0.0f, 0) \
  R(ts_qsync, 1.0f, 0.0f, 0) \
  R(ts_extsync, 1.0f, 0.0f, 0) \
  R(ts_signal, 1.0f, 0.0f, 0) \
  R(ts_pinlevel, 1.0f, 0.0f, 0) \
  R(ts_master, 1.0f, 0.0f, 0) \
  R(ts_value, 1.0f, 0.0f, 0) \
  R(ts_steady, 1.0f, 0.0f, 0) \
  R(ts_glcnt, 1.0f, 0.0f, 0) \
  R(xcpmr_status, 1.0f, 0.0f, 0) \
  R(xcpmr_timestamp, 1.0f, 0.0f, 0) \
  R(xcpmr_wander, 1.0f, 0.0f, 0) \
  R(serialnum, 1.0f, 0.0f, 0) \
  R(serialnum_ascii, 1.0f, 0.0f, 0) \
  R(fuelcons_scope1, 1.0f, 0.0f, 0) \
  R(fuelcons_scope2, 1.0f, 0.0f, 0) \
  R(usb_serial, 1.0f, 0.0f, 0) \
  R(adjust_data_nv_copy, 1.0f, 0.0f, 0)
