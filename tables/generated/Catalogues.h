// The column catalogues of the 29 attribute tables and the table list, as
// data: everything the table family serves to the framework. Checked at
// compile time in Tables.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zor::tables {

// Describes one column as a slice of a fixed-length row. Each table's entries are listed in row
// order, and each offset equals the previous offset plus the previous length. The last offset plus
// its length therefore gives the table's row size, e.g. 552 + 32 = 584 for ZORPREV.
struct ColumnDef {
  // Names recur across tables at different positions: sdate_time starts at byte 256 in ZORPREV,
  // 640 in ZORAPSRV and 128 in ZORREQHIS. A name alone does not locate a column without its table.
  const char* name;  // lower case, at most 10 characters
  // Taken as a code. Only 3, 9 and 12 appear in this file, and every column of type 3 is exactly 4
  // bytes long.
  std::uint16_t type;
  // Bytes the column takes in the row. The next column starts this many bytes later, so
  // originnode's 128 puts the following column at 128 in every table.
  std::uint16_t length;
  // Byte position from the start of a row. Being 16-bit, it caps a row at 65535 bytes; the widest
  // row here is ZORREQSEL's 1212.
  std::uint16_t offset;
};

// ZORPREV: 9 columns, 584 bytes; integer columns: 2.
inline constexpr ColumnDef zor_zorprev_columns[] = {
    {"originnode", 9, 128, 0},
    {"node_name", 12, 128, 128},
    {"sdate_time", 9, 16, 256},
    {"severity", 3, 4, 272},
    {"msg_id", 12, 8, 276},
    {"msg_desc", 12, 256, 284},
    {"file", 9, 8, 540},
    {"line", 3, 4, 548},
    {"function", 9, 32, 552},
};
// Equals the number of type-3 entries in the array, here severity and line, 2 of the 9 columns.
// The other seven are of types 9 and 12.
inline constexpr int zor_zorprev_integer_columns = 2;

// ZORAPSST: 12 columns, 940 bytes; integer columns: 3.
inline constexpr ColumnDef zor_zorapsst_columns[] = {
    {"originnode", 9, 128, 0},
    {"node_name", 12, 128, 128},
    {"sdate_time", 9, 16, 256},
    {"server_nam", 12, 256, 272},
    {"status", 3, 4, 528},
    {"pid", 3, 4, 532},
    {"stdate_tim", 9, 16, 536},
    {"type", 3, 4, 552},
    {"srvgrp_nam", 12, 128, 556},
    {"hxs_nnam", 12, 64, 684},
    {"hxs_cnam", 12, 64, 748},
    {"hxs_rnam", 12, 128, 812},
};
// Three type-3 entries (status, pid, type) out of 12. The row runs contiguously, from originnode
// at 0 to hxs_rnam at 812 + 128 = 940 bytes.
inline constexpr int zor_zorapsst_integer_columns = 3;

// ZORLOGANAL: 14 columns, 1036 bytes; integer columns: 1.
inline constexpr ColumnDef zor_zorloganal_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"threadid", 12, 16, 656},
    {"component", 12, 32, 672},
    {"severity", 3, 4, 704},
    {"msg_id", 12, 12, 708},
    {"err_msg", 12, 256, 720},
    {"job_name", 12, 8, 976},
    {"job_asid", 12, 4, 984},
    {"processid", 12, 8, 988},
    {"origin", 12, 32, 996},
    {"srvi_name", 12, 8, 1028},
};
// Only severity is of type 3. The other 13 columns are wider, e.g. err_msg spans 720 to 976. They
// account for nearly the whole 1036-byte row.
inline constexpr int zor_zorloganal_integer_columns = 1;

// ZORAPSRV: 21 columns, 744 bytes; integer columns: 14.
inline constexpr ColumnDef zor_zorapsrv_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"status", 3, 4, 660},
    {"hxs_vers", 12, 8, 664},
    {"stdate_tim", 9, 16, 672},
    {"pid", 3, 4, 688},
    {"mem_free", 3, 4, 692},
    {"mem_total", 3, 4, 696},
    {"mem_size", 3, 4, 700},
    {"as_cpu", 3, 4, 704},
    {"as_cpup", 3, 4, 708},
    {"jvm_il", 3, 4, 712},
    {"srv_type", 3, 4, 716},
    {"srvi_name", 12, 8, 720},
    {"req_mon", 3, 4, 728},
    {"req_srate", 3, 4, 732},
    {"res_mon", 3, 4, 736},
    {"gc_mon", 3, 4, 740},
};
// Fourteen of the 21 columns are type-3 entries. They start with int_time at 656 and run in 4-byte
// steps, broken only by hxs_vers (8 bytes), stdate_tim (16) and srvi_name (8), ending at 740 + 4 =
// 744.
inline constexpr int zor_zorapsrv_integer_columns = 14;

// ZORCONTNR: 33 columns, 832 bytes; integer columns: 28.
inline constexpr ColumnDef zor_zorcontnr_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"cont_name", 12, 64, 660},
    {"mthd_rt", 3, 4, 724},
    {"mthd_calls", 3, 4, 728},
    {"rte_mt_cal", 3, 4, 732},
    {"num_eb_lod", 3, 4, 736},
    {"num_eb_sto", 3, 4, 740},
    {"rte_eb_lod", 3, 4, 744},
    {"rte_eb_sto", 3, 4, 748},
    {"summary", 3, 4, 752},
    {"iltype", 3, 4, 756},
    {"avg_cr_tim", 3, 4, 760},
    {"avg_rm_tim", 3, 4, 764},
    {"num_to_cr", 3, 4, 768},
    {"num_to_rm", 3, 4, 772},
    {"num_to_act", 3, 4, 776},
    {"num_to_pas", 3, 4, 780},
    {"num_to_in", 3, 4, 784},
    {"num_to_ds", 3, 4, 788},
    {"avg_to_act", 3, 4, 792},
    {"avg_to_liv", 3, 4, 796},
    {"avg_to_ml", 3, 4, 800},
    {"rte_to_cr", 3, 4, 804},
    {"rte_to_rm", 3, 4, 808},
    {"rte_to_act", 3, 4, 812},
    {"rte_to_pas", 3, 4, 816},
    {"rte_to_in", 3, 4, 820},
    {"rte_to_ds", 3, 4, 824},
    {"cont_il", 3, 4, 828},
};
// The five leading columns take 724 bytes, then 28 four-byte columns follow back to back. 724 + 28
// × 4 = 836 would be too many: int_time sits before cont_name, so the run is 656–660, then
// cont_name 660–724, then 27 columns to 832.
inline constexpr int zor_zorcontnr_integer_columns = 28;

// ZOREJB: 47 columns, 1012 bytes; integer columns: 41.
inline constexpr ColumnDef zor_zorejb_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"bean_il", 3, 4, 660},
    {"bop_il", 3, 4, 664},
    {"cont_name", 12, 64, 668},
    {"bean_name", 12, 128, 732},
    {"bean_type", 3, 4, 860},
    {"num_create", 3, 4, 864},
    {"num_remove", 3, 4, 868},
    {"num_passiv", 3, 4, 872},
    {"num_activ", 3, 4, 876},
    {"num_load", 3, 4, 880},
    {"num_store", 3, 4, 884},
    {"num_instnt", 3, 4, 888},
    {"num_dstry", 3, 4, 892},
    {"num_bactiv", 3, 4, 896},
    {"num_blive", 3, 4, 900},
    {"mthd_rt", 3, 4, 904},
    {"mthd_calls", 3, 4, 908},
    {"mthd_load", 3, 4, 912},
    {"rte_create", 3, 4, 916},
    {"rte_remove", 3, 4, 920},
    {"rte_passiv", 3, 4, 924},
    {"rte_activ", 3, 4, 928},
    {"rte_load", 3, 4, 932},
    {"rte_store", 3, 4, 936},
    {"rte_instnt", 3, 4, 940},
    {"rte_dstry", 3, 4, 944},
    {"rte_mt_cal", 3, 4, 948},
    {"num_gets", 3, 4, 952},
    {"num_get_fn", 3, 4, 956},
    {"num_put", 3, 4, 960},
    {"num_put_ds", 3, 4, 964},
    {"num_drain", 3, 4, 968},
    {"avg_dr_sz", 3, 4, 972},
    {"pool_size", 3, 4, 976},
    {"rte_gets", 3, 4, 980},
    {"rte_get_fn", 3, 4, 984},
    {"rte_put", 3, 4, 988},
    {"rte_put_ds", 3, 4, 992},
    {"rte_drain", 3, 4, 996},
    {"iltype", 3, 4, 1000},
    {"avg_cr_tim", 3, 4, 1004},
    {"avg_rm_tim", 3, 4, 1008},
};
// 47 columns minus six non-type-3 ones (originnode, server_nam, node_name, sdate_time, cont_name,
// bean_name) leaves 41. This table has the most columns in the file.
inline constexpr int zor_zorejb_integer_columns = 41;

// ZORCNTROP: 20 columns, 780 bytes; integer columns: 15.
inline constexpr ColumnDef zor_zorcntrop_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"cont_name", 12, 64, 660},
    {"num_gets", 3, 4, 724},
    {"num_get_fn", 3, 4, 728},
    {"num_put", 3, 4, 732},
    {"num_put_ds", 3, 4, 736},
    {"num_drain", 3, 4, 740},
    {"avg_dr_sz", 3, 4, 744},
    {"pool_size", 3, 4, 748},
    {"rte_gets", 3, 4, 752},
    {"rte_get_fn", 3, 4, 756},
    {"rte_put", 3, 4, 760},
    {"rte_put_ds", 3, 4, 764},
    {"rte_drain", 3, 4, 768},
    {"summary", 3, 4, 772},
    {"iltype", 3, 4, 776},
};
// 20 columns, five of them not type 3 (the four leading ones plus cont_name), give 15. The row
// ends at iltype, 776 + 4 = 780.
inline constexpr int zor_zorcntrop_integer_columns = 15;

// ZORDBCONP: 29 columns, 1036 bytes; integer columns: 23.
inline constexpr ColumnDef zor_zordbconp_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"dcp_il", 3, 4, 660},
    {"name", 12, 256, 664},
    {"num_create", 3, 4, 920},
    {"num_destry", 3, 4, 924},
    {"num_alloc", 3, 4, 928},
    {"num_tow", 3, 4, 932},
    {"pool_size", 3, 4, 936},
    {"avg_wait", 3, 4, 940},
    {"avg_waittm", 3, 4, 944},
    {"avg_timhld", 3, 4, 948},
    {"pct_used", 3, 4, 952},
    {"pct_max", 3, 4, 956},
    {"rte_create", 3, 4, 960},
    {"rte_destry", 3, 4, 964},
    {"rte_alloc", 3, 4, 968},
    {"rte_tow", 3, 4, 972},
    {"summary", 3, 4, 976},
    {"iltype", 3, 4, 980},
    {"num_pscd", 3, 4, 984},
    {"rte_pscd", 3, 4, 988},
    {"num_rtn", 3, 4, 992},
    {"rte_rtn", 3, 4, 996},
    {"max_size", 3, 4, 1000},
    {"dssh_name", 12, 32, 1004},
};
// Six columns are not type 3: the leading four, name (256 bytes) and dssh_name (32 bytes at 1004).
// That leaves 23 of 29.
inline constexpr int zor_zordbconp_integer_columns = 23;

// ZORAPP: 19 columns, 900 bytes; integer columns: 13.
inline constexpr ColumnDef zor_zorapp_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"vhost_name", 12, 64, 660},
    {"appl_name", 12, 128, 724},
    {"num_errors", 3, 4, 852},
    {"num_req", 3, 4, 856},
    {"avg_creq", 3, 4, 860},
    {"avg_rt", 3, 4, 864},
    {"rte_errors", 3, 4, 868},
    {"rte_req", 3, 4, 872},
    {"num_svrlt", 3, 4, 876},
    {"num_reload", 3, 4, 880},
    {"summary", 3, 4, 884},
    {"iltype", 3, 4, 888},
    {"web_il", 3, 4, 892},
    {"websub_il", 3, 4, 896},
};
// 19 columns less the leading four and vhost_name and appl_name gives 13. web_il and websub_il
// close the row at 900.
inline constexpr int zor_zorapp_integer_columns = 13;

// ZORSERVLT: 19 columns, 1160 bytes; integer columns: 10.
inline constexpr ColumnDef zor_zorservlt_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"serve_il", 3, 4, 660},
    {"vhost_name", 12, 64, 664},
    {"appl_name", 12, 128, 728},
    {"svlt_name", 12, 128, 856},
    {"jspp_name", 12, 128, 984},
    {"num_errors", 3, 4, 1112},
    {"num_req", 3, 4, 1116},
    {"avg_creq", 3, 4, 1120},
    {"avg_rt", 3, 4, 1124},
    {"load_time", 9, 16, 1128},
    {"rte_errors", 3, 4, 1144},
    {"rte_req", 3, 4, 1148},
    {"svlt_type", 3, 4, 1152},
    {"iltype", 3, 4, 1156},
};
// Only 10 of 19 are type 3. load_time is a 16-byte type-9 column sitting between avg_rt and
// rte_errors, at 1128 to 1144.
inline constexpr int zor_zorservlt_integer_columns = 10;

// ZORTRANS: 36 columns, 784 bytes; integer columns: 32.
inline constexpr ColumnDef zor_zortrans_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"trans_il", 3, 4, 660},
    {"iltype", 3, 4, 664},
    {"gl_tr_beg", 3, 4, 668},
    {"gl_tr_inv", 3, 4, 672},
    {"lc_tr_beg", 3, 4, 676},
    {"rte_gt_beg", 3, 4, 680},
    {"rte_gt_inv", 3, 4, 684},
    {"rte_lt_beg", 3, 4, 688},
    {"act_gl_trn", 3, 4, 692},
    {"act_lc_trn", 3, 4, 696},
    {"gl_tr_dur", 3, 4, 700},
    {"lc_tr_dur", 3, 4, 704},
    {"gl_bc_dur", 3, 4, 708},
    {"gl_pr_dur", 3, 4, 712},
    {"gl_cm_dur", 3, 4, 716},
    {"lc_bc_dur", 3, 4, 720},
    {"lc_cm_dur", 3, 4, 724},
    {"num_opt", 3, 4, 728},
    {"gl_tr_com", 3, 4, 732},
    {"lc_tr_com", 3, 4, 736},
    {"gl_tr_rb", 3, 4, 740},
    {"lc_tr_rb", 3, 4, 744},
    {"gl_tr_to", 3, 4, 748},
    {"lc_tr_to", 3, 4, 752},
    {"rte_opt", 3, 4, 756},
    {"rte_gt_com", 3, 4, 760},
    {"rte_lt_com", 3, 4, 764},
    {"rte_gt_rb", 3, 4, 768},
    {"rte_lt_rb", 3, 4, 772},
    {"rte_gt_to", 3, 4, 776},
    {"rte_lt_to", 3, 4, 780},
};
// Only the four leading columns are not type 3, so 36 − 4 = 32. Those four take 656 bytes, and 32
// × 4 = 128 more gives 784.
inline constexpr int zor_zortrans_integer_columns = 32;

// ZORCACHE: 12 columns, 560 bytes; integer columns: 8.
inline constexpr ColumnDef zor_zorcache_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"iltype", 3, 4, 532},
    {"cache_il", 3, 4, 536},
    {"max_size", 3, 4, 540},
    {"cache_size", 3, 4, 544},
    {"total_tout", 3, 4, 548},
    {"rte_ttout", 3, 4, 552},
    {"rvd_enable", 3, 4, 556},
};
// 12 − 4 = 8. node_name is 128 bytes here rather than 256, so sdate_time starts at 512 and the row
// is 560 bytes.
inline constexpr int zor_zorcache_integer_columns = 8;

// ZORCACHT: 40 columns, 924 bytes; integer columns: 35.
inline constexpr ColumnDef zor_zorcacht_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"iltype", 3, 4, 532},
    {"cachet_il", 3, 4, 536},
    {"summary", 3, 4, 540},
    {"cachet_nam", 12, 256, 544},
    {"num_dishit", 3, 4, 800},
    {"rte_dishit", 3, 4, 804},
    {"num_memhit", 3, 4, 808},
    {"rte_memhit", 3, 4, 812},
    {"num_remhit", 3, 4, 816},
    {"rte_remhit", 3, 4, 820},
    {"num_expinv", 3, 4, 824},
    {"rte_expinv", 3, 4, 828},
    {"num_lruinv", 3, 4, 832},
    {"rte_lruinv", 3, 4, 836},
    {"num_tout", 3, 4, 840},
    {"rte_tout", 3, 4, 844},
    {"num_create", 3, 4, 848},
    {"num_misses", 3, 4, 852},
    {"rte_misses", 3, 4, 856},
    {"num_creqs", 3, 4, 860},
    {"rte_creqs", 3, 4, 864},
    {"num_jvmreq", 3, 4, 868},
    {"rte_jvmreq", 3, 4, 872},
    {"num_meminv", 3, 4, 876},
    {"rte_meminv", 3, 4, 880},
    {"num_disinv", 3, 4, 884},
    {"rte_disinv", 3, 4, 888},
    {"num_locinv", 3, 4, 892},
    {"rte_locinv", 3, 4, 896},
    {"num_reminv", 3, 4, 900},
    {"rte_reminv", 3, 4, 904},
    {"num_rcreat", 3, 4, 908},
    {"rte_rcreat", 3, 4, 912},
    {"rates", 3, 4, 916},
    {"ref_num", 3, 4, 920},
};
// Five columns are not type 3: the leading four and cachet_nam (256 bytes at 544). That leaves 35
// of 40.
inline constexpr int zor_zorcacht_integer_columns = 35;

// ZORJ2C: 31 columns, 916 bytes; integer columns: 25.
inline constexpr ColumnDef zor_zorj2c_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"cfact_name", 12, 256, 532},
    {"iltype", 3, 4, 788},
    {"j2c_il", 3, 4, 792},
    {"summary", 3, 4, 796},
    {"num_mgcon", 3, 4, 800},
    {"num_conn", 3, 4, 804},
    {"num_create", 3, 4, 808},
    {"rte_create", 3, 4, 812},
    {"num_destry", 3, 4, 816},
    {"rte_destry", 3, 4, 820},
    {"num_alloc", 3, 4, 824},
    {"rte_alloc", 3, 4, 828},
    {"num_freed", 3, 4, 832},
    {"rte_freed", 3, 4, 836},
    {"num_tout", 3, 4, 840},
    {"rte_tout", 3, 4, 844},
    {"free_psize", 3, 4, 848},
    {"pool_size", 3, 4, 852},
    {"avg_waiter", 3, 4, 856},
    {"perc_used", 3, 4, 860},
    {"perc_maxed", 3, 4, 864},
    {"avg_wait", 3, 4, 868},
    {"avg_use", 3, 4, 872},
    {"row_num", 3, 4, 876},
    {"max_size", 3, 4, 880},
    {"ftsh_name", 12, 32, 884},
};
// 31 columns minus the leading four, cfact_name and ftsh_name gives 25. ftsh_name's 32 bytes at
// 884 end the row at 916.
inline constexpr int zor_zorj2c_integer_columns = 25;

// ZORSERVS: 33 columns, 908 bytes; integer columns: 27.
inline constexpr ColumnDef zor_zorservs_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"iltype", 3, 4, 532},
    {"servses_il", 3, 4, 536},
    {"wappl_name", 12, 256, 540},
    {"summary", 3, 4, 796},
    {"num_screat", 3, 4, 800},
    {"rte_screat", 3, 4, 804},
    {"num_sinval", 3, 4, 808},
    {"rte_sinval", 3, 4, 812},
    {"avg_slifet", 3, 4, 816},
    {"avg_actses", 3, 4, 820},
    {"avg_livses", 3, 4, 824},
    {"num_norm", 3, 4, 828},
    {"rte_norm", 3, 4, 832},
    {"num_cdisc", 3, 4, 836},
    {"rte_cdisc", 3, 4, 840},
    {"read_time", 3, 4, 844},
    {"read_size", 3, 4, 848},
    {"write_time", 3, 4, 852},
    {"write_size", 3, 4, 856},
    {"num_affbrk", 3, 4, 860},
    {"rte_affbrk", 3, 4, 864},
    {"lact_time", 12, 16, 868},
    {"num_nosesr", 3, 4, 884},
    {"rte_nosesr", 3, 4, 888},
    {"tot_sess", 3, 4, 892},
    {"avg_sess", 3, 4, 896},
    {"min_sess", 3, 4, 900},
    {"max_sess", 3, 4, 904},
};
// lact_time is type 12, 16 bytes, at 868. Together with wappl_name and the leading four, six
// columns are not type 3, leaving 27 of 33.
inline constexpr int zor_zorservs_integer_columns = 27;

// ZORTHRDP: 18 columns, 836 bytes; integer columns: 13.
inline constexpr ColumnDef zor_zorthrdp_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"thrdp_name", 12, 256, 532},
    {"iltype", 3, 4, 788},
    {"thrdp_il", 3, 4, 792},
    {"summary", 3, 4, 796},
    {"num_create", 3, 4, 800},
    {"rte_create", 3, 4, 804},
    {"num_destry", 3, 4, 808},
    {"rte_destry", 3, 4, 812},
    {"num_actthr", 3, 4, 816},
    {"pool_size", 3, 4, 820},
    {"pct_timmax", 3, 4, 824},
    {"avg_inact", 3, 4, 828},
    {"max_size", 3, 4, 832},
};
// 18 − 5 = 13. thrdp_name is the only wide column after the leading four, spanning 532 to 788.
inline constexpr int zor_zorthrdp_integer_columns = 13;

// ZORWLMCL: 12 columns, 560 bytes; integer columns: 8.
inline constexpr ColumnDef zor_zorwlmcl_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"iltype", 3, 4, 532},
    {"wlmc_il", 3, 4, 536},
    {"num_outreq", 3, 4, 540},
    {"rte_outreq", 3, 4, 544},
    {"num_ccupdt", 3, 4, 548},
    {"rte_ccupdt", 3, 4, 552},
    {"c_rsptime", 3, 4, 556},
};
// Same shape and size as ZORCACHE: four leading columns in 528 bytes, then eight 4-byte ones up to
// 560.
inline constexpr int zor_zorwlmcl_integer_columns = 8;

// ZORWLMSR: 22 columns, 600 bytes; integer columns: 18.
inline constexpr ColumnDef zor_zorwlmsr_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"iltype", 3, 4, 532},
    {"wlms_il", 3, 4, 536},
    {"num_inreqs", 3, 4, 540},
    {"rte_inreqs", 3, 4, 544},
    {"num_isareq", 3, 4, 548},
    {"rte_isareq", 3, 4, 552},
    {"num_inareq", 3, 4, 556},
    {"rte_inareq", 3, 4, 560},
    {"num_nwlmr", 3, 4, 564},
    {"rte_nwlmr", 3, 4, 568},
    {"num_scupdt", 3, 4, 572},
    {"rte_scupdt", 3, 4, 576},
    {"num_wlmcs", 3, 4, 580},
    {"rte_wlmcs", 3, 4, 584},
    {"num_creqs", 3, 4, 588},
    {"s_rsptime", 3, 4, 592},
    {"srv_weight", 3, 4, 596},
};
// 22 − 4 = 18. Each of the 18 type-3 columns is 4 bytes, so 528 + 72 = 600.
inline constexpr int zor_zorwlmsr_integer_columns = 18;

// ZORGCACT: 16 columns, 704 bytes; integer columns: 12.
inline constexpr ColumnDef zor_zorgcact_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 256, 384},
    {"sdate_time", 9, 16, 640},
    {"int_time", 3, 4, 656},
    {"pid", 3, 4, 660},
    {"num_run", 3, 4, 664},
    {"num_free", 3, 4, 668},
    {"num_move", 3, 4, 672},
    {"byte_free", 3, 4, 676},
    {"in_use", 3, 4, 680},
    {"in_use_d", 3, 4, 684},
    {"numb_free", 3, 4, 688},
    {"real_time", 3, 4, 692},
    {"real_tpct", 3, 4, 696},
    {"gc_rate", 3, 4, 700},
};
// node_name is 256 bytes here, so sdate_time sits at 640. 16 − 4 = 12 type-3 columns follow from
// 656 to 704.
inline constexpr int zor_zorgcact_integer_columns = 12;

// ZORGCAF: 19 columns, 588 bytes; integer columns: 15.
inline constexpr ColumnDef zor_zorgcaf_columns[] = {
    {"originnode", 9, 128, 0},
    {"node_name", 12, 128, 128},
    {"sdate_time", 9, 16, 256},
    {"int_time", 3, 4, 272},
    {"server_nam", 12, 256, 276},
    {"pid", 3, 4, 532},
    {"af_no", 3, 4, 536},
    {"bytes_need", 3, 4, 540},
    {"time_int", 3, 4, 544},
    {"out_of_mem", 3, 4, 548},
    {"gc_cycles", 3, 4, 552},
    {"byte_freed", 3, 4, 556},
    {"heap_freep", 3, 4, 560},
    {"objs_moved", 3, 4, 564},
    {"exp_heap", 3, 4, 568},
    {"time_comp", 3, 4, 572},
    {"total_used", 3, 4, 576},
    {"total_avai", 3, 4, 580},
    {"total_free", 3, 4, 584},
};
// Column order differs from most tables: node_name comes second and server_nam fifth, at 276. Only
// those two, originnode and sdate_time, are not type 3, leaving 15 of 19.
inline constexpr int zor_zorgcaf_integer_columns = 15;

// ZORGCCYC: 26 columns, 628 bytes; integer columns: 21.
inline constexpr ColumnDef zor_zorgccyc_columns[] = {
    {"originnode", 9, 128, 0},
    {"node_name", 12, 128, 128},
    {"sdate_time", 9, 16, 256},
    {"int_time", 3, 4, 272},
    {"server_nam", 12, 256, 276},
    {"gc_time", 9, 16, 532},
    {"pid", 3, 4, 548},
    {"af_no", 3, 4, 552},
    {"gc_no", 3, 4, 556},
    {"byte_freed", 3, 4, 560},
    {"byte_free", 3, 4, 564},
    {"byte_used", 3, 4, 568},
    {"heap_freep", 3, 4, 572},
    {"heap_avail", 3, 4, 576},
    {"heap_total", 3, 4, 580},
    {"time_comp", 3, 4, 584},
    {"time_mark", 3, 4, 588},
    {"time_sweep", 3, 4, 592},
    {"time_cpat", 3, 4, 596},
    {"soft_refs", 3, 4, 600},
    {"weak_refs", 3, 4, 604},
    {"phan_refs", 3, 4, 608},
    {"final_refs", 3, 4, 612},
    {"objs_moved", 3, 4, 616},
    {"byte_moved", 3, 4, 620},
    {"cm_reason", 3, 4, 624},
};
// gc_time is a second 16-byte type-9 column, at 532. With the four leading ones, five columns are
// not type 3, so 26 − 5 = 21.
inline constexpr int zor_zorgccyc_integer_columns = 21;

// ZORREQUEST: 36 columns, 1028 bytes; integer columns: 29.
inline constexpr ColumnDef zor_zorrequest_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"c1", 12, 128, 384},
    {"c2", 9, 16, 512},
    {"c3", 3, 4, 528},
    {"req_type", 3, 4, 532},
    {"req_name", 12, 128, 536},
    {"req_detail", 12, 128, 664},
    {"c7", 3, 4, 792},
    {"c8", 3, 4, 796},
    {"c9", 3, 4, 800},
    {"c10", 3, 4, 804},
    {"c11", 3, 4, 808},
    {"c24", 3, 4, 812},
    {"c25", 3, 4, 816},
    {"c26", 3, 4, 820},
    {"c27", 3, 4, 824},
    {"c28", 3, 4, 828},
    {"c29", 3, 4, 832},
    {"c30", 3, 4, 836},
    {"c31", 3, 4, 840},
    {"c32", 3, 4, 844},
    {"c33", 3, 4, 848},
    {"c34", 3, 4, 852},
    {"c35", 3, 4, 856},
    {"c36", 3, 4, 860},
    {"c37", 3, 4, 864},
    {"c38", 3, 4, 868},
    {"c49", 3, 4, 872},
    {"c50", 3, 4, 876},
    {"c52", 12, 128, 880},
    {"c58", 3, 4, 1008},
    {"c59", 3, 4, 1012},
    {"c60", 3, 4, 1016},
    {"pid", 3, 4, 1020},
    {"c61", 3, 4, 1024},
};
// Seven columns are not type 3: originnode, server_nam, c1, c2, req_name, req_detail and c52 (128
// bytes at 880). That leaves 29 of 36. The names are used as they stand.
inline constexpr int zor_zorrequest_integer_columns = 29;

// ZORREQSEL: 20 columns, 1212 bytes; integer columns: 11.
inline constexpr ColumnDef zor_zorreqsel_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"req_type", 3, 4, 532},
    {"req_name", 12, 128, 536},
    {"req_detail", 12, 128, 664},
    {"act_type", 3, 4, 792},
    {"act_name", 12, 128, 796},
    {"act_detail", 12, 128, 924},
    {"num_occur", 3, 4, 1052},
    {"total_time", 3, 4, 1056},
    {"avg_time", 3, 4, 1060},
    {"max_time", 3, 4, 1064},
    {"pct_time", 3, 4, 1068},
    {"pid", 3, 4, 1072},
    {"act_shname", 12, 128, 1076},
    {"act_cat", 3, 4, 1204},
    {"samp_rate", 3, 4, 1208},
};
// Nine of 20 columns are wide text or time fields. The 11 type-3 ones fill only 44 of the 1212
// bytes, the largest row in the list.
inline constexpr int zor_zorreqsel_integer_columns = 11;

// ZORDATAS: 24 columns, 1108 bytes; integer columns: 17.
inline constexpr ColumnDef zor_zordatas_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"name", 12, 256, 532},
    {"prod_name", 12, 128, 788},
    {"prod_ver", 12, 128, 916},
    {"tot_wait", 3, 4, 1044},
    {"num_conn", 3, 4, 1048},
    {"conn_rate", 3, 4, 1052},
    {"tot_cwait", 3, 4, 1056},
    {"avg_cwait", 3, 4, 1060},
    {"max_cwait", 3, 4, 1064},
    {"num_query", 3, 4, 1068},
    {"qry_rate", 3, 4, 1072},
    {"tot_qresp", 3, 4, 1076},
    {"avg_qresp", 3, 4, 1080},
    {"num_update", 3, 4, 1084},
    {"upd_rate", 3, 4, 1088},
    {"tot_uresp", 3, 4, 1092},
    {"avg_uresp", 3, 4, 1096},
    {"pid", 3, 4, 1100},
    {"samp_rate", 3, 4, 1104},
};
// 24 columns less seven (the leading four, name, prod_name, prod_ver) gives 17. prod_ver ends at
// 916 + 128 = 1044, where tot_wait begins.
inline constexpr int zor_zordatas_integer_columns = 17;

// ZORJMSSUM: 27 columns, 804 bytes; integer columns: 20.
inline constexpr ColumnDef zor_zorjmssum_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"qmgr_name", 12, 48, 532},
    {"queue_name", 12, 48, 580},
    {"tot_time", 3, 4, 628},
    {"num_get", 3, 4, 632},
    {"get_rate", 3, 4, 636},
    {"tot_gtime", 3, 4, 640},
    {"avg_gtime", 3, 4, 644},
    {"num_put", 3, 4, 648},
    {"put_rate", 3, 4, 652},
    {"tot_ptime", 3, 4, 656},
    {"avg_ptime", 3, 4, 660},
    {"num_browse", 3, 4, 664},
    {"brow_rate", 3, 4, 668},
    {"tot_btime", 3, 4, 672},
    {"avg_btime", 3, 4, 676},
    {"num_pub", 3, 4, 680},
    {"pub_rate", 3, 4, 684},
    {"tot_putime", 3, 4, 688},
    {"avg_putime", 3, 4, 692},
    {"pid", 3, 4, 696},
    {"full_name", 12, 100, 700},
    {"type", 3, 4, 800},
};
// Seven columns are not type 3: the leading four, qmgr_name and queue_name (48 bytes each) and
// full_name (100 bytes at 700). That leaves 20 of 27.
inline constexpr int zor_zorjmssum_integer_columns = 20;

// ZORREQHIS: 6 columns, 160 bytes; integer columns: 4.
inline constexpr ColumnDef zor_zorreqhis_columns[] = {
    {"originnode", 9, 128, 0},
    {"sdate_time", 9, 16, 128},
    {"int_time", 3, 4, 144},
    {"avg_time", 3, 4, 148},
    {"req_rate", 3, 4, 152},
    {"samp_rate", 3, 4, 156},
};
// The smallest table. Only originnode and sdate_time are not type 3, so 6 − 2 = 4, and 128 + 16 +
// 4 × 4 = 160 bytes.
inline constexpr int zor_zorreqhis_integer_columns = 4;

// ZORQZMSV: 27 columns, 620 bytes; integer columns: 23.
inline constexpr ColumnDef zor_zorqzmsv_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"sm_cn", 3, 4, 532},
    {"lt_sm_cn", 3, 4, 536},
    {"drp_sm_cn", 3, 4, 540},
    {"t_sm_conv", 3, 4, 544},
    {"h_mg", 3, 4, 548},
    {"h_drp_mg", 3, 4, 552},
    {"h_mg_tm", 3, 4, 556},
    {"d_mg", 3, 4, 560},
    {"d_drp_mg", 3, 4, 564},
    {"d_mg_tm", 3, 4, 568},
    {"d_mgs_tm", 3, 4, 572},
    {"smrthst_mg", 3, 4, 576},
    {"sm_clcn", 3, 4, 580},
    {"lt_sm_clcn", 3, 4, 584},
    {"t_sm_cl", 3, 4, 588},
    {"l_sm_svrcn", 3, 4, 592},
    {"l_sm_clcn", 3, 4, 596},
    {"sm_thrds", 3, 4, 600},
    {"dsn_failmg", 3, 4, 604},
    {"act_ldcn", 3, 4, 608},
    {"peak_ldcn", 3, 4, 612},
    {"inst_level", 3, 4, 616},
};
// 27 − 4 = 23. The row runs from int_time at 528 through inst_level at 616 in 4-byte steps, ending
// at 620.
inline constexpr int zor_zorqzmsv_integer_columns = 23;

// ZORQZMIP: 13 columns, 564 bytes; integer columns: 9.
inline constexpr ColumnDef zor_zorqzmip_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"protocol", 3, 4, 532},
    {"act_sess", 3, 4, 536},
    {"act_ssl", 3, 4, 540},
    {"peak", 3, 4, 544},
    {"succ_auth", 3, 4, 548},
    {"auth_fail", 3, 4, 552},
    {"conn_time", 3, 4, 556},
    {"inst_level", 3, 4, 560},
};
// 13 − 4 = 9 type-3 columns, from 528 to 564.
inline constexpr int zor_zorqzmip_integer_columns = 9;

// ZORQZMQM: 11 columns, 556 bytes; integer columns: 7.
inline constexpr ColumnDef zor_zorqzmqm_columns[] = {
    {"originnode", 9, 128, 0},
    {"server_nam", 12, 256, 128},
    {"node_name", 12, 128, 384},
    {"sdate_time", 9, 16, 512},
    {"int_time", 3, 4, 528},
    {"queue", 3, 4, 532},
    {"ready", 3, 4, 536},
    {"unproc", 3, 4, 540},
    {"retry", 3, 4, 544},
    {"dead", 3, 4, 548},
    {"inst_level", 3, 4, 552},
};
// 11 − 4 = 7. This is the last catalogue and the last entry in kTableList.
inline constexpr int zor_zorqzmqm_integer_columns = 7;

// One table's description for the framework. It ties a catalogue array to its name, key, row size,
// growth step, flag and type-3 column count. Entries live only in kTableList.
struct TableDef {
  // Upper-case table name, e.g. "ZORPREV".
  const char* name;
  // In every entry of kTableList this is the name in lower case. tableIndex matches against this
  // field, not against name.
  const char* key;  // the lower-case name
  // Repeats the number of entries in columns as a separate number. For ZORPREV it is 9, which is
  // also the span's size.
  std::size_t columnCount;
  // Views one of the constexpr arrays above. Those arrays have static storage, so the span never
  // dangles.
  std::span<const ColumnDef> columns;
  // Equals the last column's offset plus its length, e.g. 548 + 32 = 580 would be wrong for
  // ZORPREV; its function column at 552 gives 584.
  std::size_t rowBytes;
  // 10 for all entries except the three ZORQZ tables, which use 20. One step of ZORQZMSV thus adds
  // 20 × 620 = 12400 bytes, versus 10 × 584 = 5840 for ZORPREV.
  std::size_t step;  // rows added to a request's buffer at a time
  // Set only for ZORPREV and ZORLOGANAL; false for the other 27 entries.
  bool eventPush;
  // Copied from the matching *_integer_columns constant, which in every table equals the count of
  // its type-3 columns.
  int integerColumns;
};

// In the order of the generated files.
inline constexpr TableDef kTableList[] = {
    {"ZORPREV", "zorprev", 9, zor_zorprev_columns, 584, 10, true, zor_zorprev_integer_columns},
    {"ZORAPSST", "zorapsst", 12, zor_zorapsst_columns, 940, 10, false, zor_zorapsst_integer_columns},
    {"ZORLOGANAL", "zorloganal", 14, zor_zorloganal_columns, 1036, 10, true, zor_zorloganal_integer_columns},
    {"ZORAPSRV", "zorapsrv", 21, zor_zorapsrv_columns, 744, 10, false, zor_zorapsrv_integer_columns},
    {"ZORCONTNR", "zorcontnr", 33, zor_zorcontnr_columns, 832, 10, false, zor_zorcontnr_integer_columns},
    {"ZOREJB", "zorejb", 47, zor_zorejb_columns, 1012, 10, false, zor_zorejb_integer_columns},
    {"ZORCNTROP", "zorcntrop", 20, zor_zorcntrop_columns, 780, 10, false, zor_zorcntrop_integer_columns},
    {"ZORDBCONP", "zordbconp", 29, zor_zordbconp_columns, 1036, 10, false, zor_zordbconp_integer_columns},
    {"ZORAPP", "zorapp", 19, zor_zorapp_columns, 900, 10, false, zor_zorapp_integer_columns},
    {"ZORSERVLT", "zorservlt", 19, zor_zorservlt_columns, 1160, 10, false, zor_zorservlt_integer_columns},
    {"ZORTRANS", "zortrans", 36, zor_zortrans_columns, 784, 10, false, zor_zortrans_integer_columns},
    {"ZORCACHE", "zorcache", 12, zor_zorcache_columns, 560, 10, false, zor_zorcache_integer_columns},
    {"ZORCACHT", "zorcacht", 40, zor_zorcacht_columns, 924, 10, false, zor_zorcacht_integer_columns},
    {"ZORJ2C", "zorj2c", 31, zor_zorj2c_columns, 916, 10, false, zor_zorj2c_integer_columns},
    {"ZORSERVS", "zorservs", 33, zor_zorservs_columns, 908, 10, false, zor_zorservs_integer_columns},
    {"ZORTHRDP", "zorthrdp", 18, zor_zorthrdp_columns, 836, 10, false, zor_zorthrdp_integer_columns},
    {"ZORWLMCL", "zorwlmcl", 12, zor_zorwlmcl_columns, 560, 10, false, zor_zorwlmcl_integer_columns},
    {"ZORWLMSR", "zorwlmsr", 22, zor_zorwlmsr_columns, 600, 10, false, zor_zorwlmsr_integer_columns},
    {"ZORGCACT", "zorgcact", 16, zor_zorgcact_columns, 704, 10, false, zor_zorgcact_integer_columns},
    {"ZORGCAF", "zorgcaf", 19, zor_zorgcaf_columns, 588, 10, false, zor_zorgcaf_integer_columns},
    {"ZORGCCYC", "zorgccyc", 26, zor_zorgccyc_columns, 628, 10, false, zor_zorgccyc_integer_columns},
    {"ZORREQUEST", "zorrequest", 36, zor_zorrequest_columns, 1028, 10, false, zor_zorrequest_integer_columns},
    {"ZORREQSEL", "zorreqsel", 20, zor_zorreqsel_columns, 1212, 10, false, zor_zorreqsel_integer_columns},
    {"ZORDATAS", "zordatas", 24, zor_zordatas_columns, 1108, 10, false, zor_zordatas_integer_columns},
    {"ZORJMSSUM", "zorjmssum", 27, zor_zorjmssum_columns, 804, 10, false, zor_zorjmssum_integer_columns},
    {"ZORREQHIS", "zorreqhis", 6, zor_zorreqhis_columns, 160, 10, false, zor_zorreqhis_integer_columns},
    {"ZORQZMSV", "zorqzmsv", 27, zor_zorqzmsv_columns, 620, 20, false, zor_zorqzmsv_integer_columns},
    {"ZORQZMIP", "zorqzmip", 13, zor_zorqzmip_columns, 564, 20, false, zor_zorqzmip_integer_columns},
    {"ZORQZMQM", "zorqzmqm", 11, zor_zorqzmqm_columns, 556, 20, false, zor_zorqzmqm_integer_columns},
};

// 29, one per catalogue above. It also bounds the search in tableIndex and is the value returned
// after an unknown key.
inline constexpr std::size_t kTableCount = std::size(kTableList);

// The index of a table in the list by its key; not a constant for an
// unknown key, so a misspelt key does not compile.
void tableKeyNotInList();
// Linear search over the 29 keys, so cost grows with the list, but it runs only during
// compilation. The key must be a constant expression whose characters can be read at compile time.
consteval std::size_t tableIndex(const char* key) {
  // Scans in list order and returns the first exact match. Keys are distinct here, so each key
  // maps to exactly one index.
  for (std::size_t i = 0; i < kTableCount; ++i) {
    // Compares against the lower-case key, so "ZORPREV" in upper case finds nothing and fails to
    // compile.
    const char* a = kTableList[i].key;
    // A fresh cursor for each entry, since the inner loop advances both pointers.
    const char* b = key;
    while (*a && *a == *b) ++a, ++b;
    // A match needs both strings to end together. For "zorapp" against entry 3, "zorapsrv", the
    // loop stops at 'p' versus 's'. A prefix such as "zorreq" against "zorrequest" stops with *b
    // at the terminator and *a at 'u', so it does not match. "zorapp" against itself returns 8.
    if (*a == *b) return i;
  }
  // This function is not constexpr, so reaching this call while evaluating the consteval function
  // makes the call ill-formed. Any key not in the list is rejected at compile time.
  tableKeyNotInList();
  // Gives every path a return value. Constant evaluation has already failed at the call above
  // before this line could take effect.
  return kTableCount;
}

}  // namespace zor::tables
