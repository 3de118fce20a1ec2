# The VNC server-message reader with the ZRLE decoder, and the handshake's
# readers of server bytes.
if(TARGET qvl_vnc_proto)
  qvl_add_fuzzer(vnc_server_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vnc_server_fuzz.cpp
    DEPS qvl_vnc_proto)
  qvl_add_fuzzer(vnc_handshake_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vnc_handshake_fuzz.cpp
    DEPS qvl_vnc_proto)
endif()
