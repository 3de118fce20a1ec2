# Wi-Fi commands: get_wifi_ssids, connect_wifi, wifi_check,
# wifi_permission_state, open_location_settings (over the WLAN library).

# wlan/ is configured after src/, so ask the folder list, not the target.
if("wlan" IN_LIST QVL_DIRS)
  # The machine networks' WPA2 pass phrase (the machines' access points are
  # built with it); QVL_WIFI_PASS_PHRASE in the environment overrides it at
  # run time. Never printed.
  set(QVL_WIFI_PASS_PHRASE "Qv7Lm4Rx" CACHE STRING "Wi-Fi pass phrase of the machine networks (8 ASCII letters and digits)")
  string(LENGTH "${QVL_WIFI_PASS_PHRASE}" qvl_pass_length)
  if(NOT qvl_pass_length EQUAL 8 OR NOT QVL_WIFI_PASS_PHRASE MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "QVL_WIFI_PASS_PHRASE must be 8 ASCII letters and digits")
  endif()

  qvl_add_library(qvl_wifi
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/wifi_commands.cpp
    DEPS qvl_app_core qvl_wlan qvl_zovid)
  target_include_directories(qvl_wifi PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_compile_definitions(qvl_wifi PRIVATE "QVL_WIFI_PASS_PHRASE=\"${QVL_WIFI_PASS_PHRASE}\"")

  if(TARGET qvl_shell_testing)
    qvl_add_test(wifi_tests
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/wifi_commands_test.cpp
      DEPS qvl_wifi qvl_wlan_fake qvl_shell_testing)
    # The golden profile documents of wlan/.
    target_include_directories(wifi_tests PRIVATE ${CMAKE_BINARY_DIR}/wlan/generated)
  endif()
endif()
