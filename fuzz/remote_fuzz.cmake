# The launcher stream's handshake and packet header readers, and the updater
# service's reply reader.
qvl_add_fuzzer(remote_stream_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_stream_fuzz.cpp
  DEPS qvl_remote_wire)
qvl_add_fuzzer(remote_updater_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_updater_fuzz.cpp
  DEPS qvl_remote_wire)
# The page's arguments of the input commands, connect_device and
# update_service, as the plug-in reads them, and the messages made of them.
qvl_add_fuzzer(remote_control_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_control_fuzz.cpp
  DEPS qvl_remote_wire qvl_toolkit)
