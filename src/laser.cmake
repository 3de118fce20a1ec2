# Laser source control: the laser link, connect_serial, the sixteen laser
# commands and JPT over the controller's serial relay.

qvl_add_library(qvl_laser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/laser_serial.cpp ${CMAKE_CURRENT_LIST_DIR}/src/tosk_jpt.cpp
  DEPS qvl_app_core qvl_jpt_client qvl_tosk_codec qvl_tosk_sockets)

qvl_add_test(laser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/laser_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/laser_tosk_jpt_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/laser_commands_test.cpp
  DEPS qvl_laser qvl_sim)

# connect_serial's peers sit on the fixed ports 27184 and 27183. Each test
# has an address of its own, but under wine a UDP socket bound to a loopback
# alias takes the port on the whole loopback device, so these run one at a
# time.
add_executable(laser_connect_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/laser_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/laser_connect_test.cpp)
target_link_libraries(laser_connect_tests PRIVATE qvl_laser qvl_sim GTest::gtest GTest::gtest_main qvl_warnings
                      Threads::Threads)
gtest_discover_tests(laser_connect_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES RESOURCE_LOCK qvl_tosk_udp_port)
