# The machine frame decoder and the discovery reply parser.
qvl_add_fuzzer(zovid_codec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zovid_codec_fuzz.cpp
  DEPS qvl_zovid_codec)
