# The updater's readers of downloaded text: the feed, minisign keys and
# signatures, versions.
if(TARGET qvl_updater_core)
  qvl_add_fuzzer(updater_feed_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_feed_fuzz.cpp
    DEPS qvl_updater_core)
  qvl_add_fuzzer(updater_minisign_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_minisign_fuzz.cpp
    DEPS qvl_updater_core)
endif()
