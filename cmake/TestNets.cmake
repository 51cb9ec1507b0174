# The loopback addresses of the test programs. The tests run in one network namespace (but
# those that change the loopback, listed at the end), so each program that opens, reaches
# or names a loopback address owns whole blocks 127.0.<N>.0/24 (<program>=N[,N...]) and
# uses no other; ondrel_core/tests/support/test_net.h hands them to the program. Block 0
# belongs to no test: the tools' defaults for manual runs, and the shared test servers' free
# ports. tst_test_nets checks that no two entries share a block and that no test source
# names a loopback address outside its own blocks.
set(ONDREL_TEST_NETS
  tst_device_repository=4
  tst_device_scanner=7,8,9,30,32,120,121,122
  tst_periphery_probe=10
  tst_periphery_scan=11
  tst_periphery_state=12
  tst_modbus_pages=13
  tst_network_scanner_notifier=14,15,16,17,18,19,123,124
  tst_device_key_dialog=21
  tst_device_auth_flow=22
  tst_qr_scan=31
  tst_discovery_screens=40,41,42,43
  tst_device_data_sim=55
  tst_device_chart=61
  tst_device_statistics=62
  tst_device_web=63
  tst_new_provision_sim=64
  tst_wifi_meter_settings=65
  tst_sim_setup_log=86
  tst_upload_config=87
  tst_upload_ops=88
  tst_periphery_ip_docs=97
  tst_vendor_product_pages=105
  tst_upload_screen=108
  tst_wizard_roads=151
  tst_device_screen=125
  tst_firmware_update_screen=126
  tst_device_logic=127
  tst_fw_update_runner=128
  tst_backend_telemetry_log=129
  tst_provision_report=130
  tst_device_simulator=131
  tst_backend_client=132
  tst_backend_sim_program=133
  tst_device_failure=134
  tst_device_pictures=135
  tst_dita_view=136
  tst_doc_providers=137
  tst_feedback=138
  tst_http_client=139
  tst_ip_address_field=140
  tst_navigation=141
  tst_root_view=142
  tst_focus_look=167
  tst_routes=143
  tst_shared_controls=144
  tst_vendor_config_provider=145
  tst_vendor_logo=146
  tst_windows_update=147
  tst_test_nets=148
  tst_page_widths=166
  tst_busy_buttons=183
  tst_keyboard_focus=176
  tst_first_web_page=201
  tst_web_first_frames=202
  tst_web_without_opengl=210
  tst_reading_order=203
  tst_app_end=220
  tst_dialog_placement=230
  tst_focus_and_edges=241
  tst_device_access=242
)

# The programs that change the loopback while they run: they put the device's own hotspot
# addresses (11.11.11.N, which cannot move) or other addresses outside the blocks on it, or
# route multicast over it. Each runs in a network namespace of its own (unshare, as ctest
# starts it), with only its loopback: a change in the shared namespace reaches every program
# running beside it, and a web engine takes an address change for a network change and
# cancels its loads (net::ERR_NETWORK_CHANGED). tst_test_nets checks that every program that
# changes the loopback is listed here.
set(ONDREL_OWN_NAMESPACE_TESTS tst_ap_connect tst_ap_handover tst_qr_scan tst_wizard_roads tst_periphery_scan)
