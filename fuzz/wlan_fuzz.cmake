# The WLAN library's list readers.
if(TARGET qvl_wlan_fake)
  qvl_add_fuzzer(wlan_lists_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wlan_lists_fuzz.cpp DEPS qvl_wlan_fake qvl_wlan)
endif()
