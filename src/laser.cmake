# Laser source control: the laser link, connect_serial, the sixteen laser
# commands and JPT over the controller's serial relay.

qvl_add_library(qvl_laser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/laser_serial.cpp ${CMAKE_CURRENT_LIST_DIR}/src/tosk_jpt.cpp
  DEPS qvl_app_core qvl_jpt_client qvl_tosk_codec)

qvl_add_test(laser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/laser_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/laser_tosk_jpt_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/laser_commands_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/laser_connect_test.cpp
  DEPS qvl_laser qvl_sim)
