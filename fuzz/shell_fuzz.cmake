# The shell's intake of page messages and the JSON check in front of every
# script it runs.
qvl_add_fuzzer(shell_json_check_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_json_check_fuzz.cpp
  DEPS qvl_shell_core)
qvl_add_fuzzer(shell_intake_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_intake_fuzz.cpp
  DEPS qvl_shell_testing)
# The two binary readers of the bridge: invoke bodies and batch bodies.
qvl_add_fuzzer(shell_invoke_body_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_invoke_body_fuzz.cpp
  DEPS qvl_shell_core)
qvl_add_fuzzer(shell_payload_body_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_payload_body_fuzz.cpp
  DEPS qvl_shell_core)
