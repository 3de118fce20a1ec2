# The machine frame decoder and the discovery reply parser.
qvl_add_fuzzer(zovid_codec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zovid_codec_fuzz.cpp
  DEPS qvl_zovid_codec)

# The discovery reply on its own: read, written and read again.
qvl_add_fuzzer(zovid_discovery_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zovid_discovery_fuzz.cpp
  DEPS qvl_zovid_codec)
