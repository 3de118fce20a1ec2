# The VNC server-message reader with the ZRLE decoder.
if(TARGET qvl_vnc_proto)
  qvl_add_fuzzer(vnc_server_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vnc_server_fuzz.cpp
    DEPS qvl_vnc_proto)
endif()
