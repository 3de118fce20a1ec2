# Machine link commands: get_devices, start, upload_file.

qvl_add_library(qvl_machine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/machine_commands.cpp
  DEPS qvl_app_core qvl_zovid)

if(TARGET qvl_shell_testing)
  qvl_add_test(machine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/machine_commands_test.cpp
    DEPS qvl_machine qvl_sim qvl_shell_testing)
endif()
