# The application's readers of page payloads.
qvl_add_fuzzer(mouse_data_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mouse_data_fuzz.cpp
  DEPS qvl_app_contract)
