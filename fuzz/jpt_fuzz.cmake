# The JPT frame decoder.
qvl_add_fuzzer(jpt_codec_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpt_codec_fuzz.cpp
  DEPS qvl_jpt_protocol)

# The readers of replies and of the status burst.
qvl_add_fuzzer(jpt_replies_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpt_replies_fuzz.cpp
  DEPS qvl_jpt_client)
