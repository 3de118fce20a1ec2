# The TOSK datagram decoder, and the fragment reassembler fed by a peer.
qvl_add_fuzzer(tosk_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tosk_message_fuzz.cpp
  DEPS qvl_tosk_codec)
qvl_add_fuzzer(tosk_reassemble_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tosk_reassemble_fuzz.cpp
  DEPS qvl_tosk_codec)
# The TOSF file service's request and reply decoders and the lossy UTF-8 reading.
qvl_add_fuzzer(tosk_tosf_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tosk_tosf_fuzz.cpp
  DEPS qvl_tosk_codec)
