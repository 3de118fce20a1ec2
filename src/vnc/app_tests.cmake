# start_vnc through the whole application and the fake page host (included
# by src/CMakeLists.txt once qvl_app exists), on port 5900 of
# 127.0.0.80-84; under wine a listener on a loopback alias takes the port
# on the whole device, so these take turns with every other test on 5900.
if(TARGET qvl_shell_testing AND TARGET qvl_app)
  add_executable(vnc_start_test ${CMAKE_CURRENT_LIST_DIR}/tests/start_vnc_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/rfb_peer.cpp)
  target_link_libraries(vnc_start_test PRIVATE qvl_app qvl_shell_testing GTest::gtest GTest::gtest_main qvl_warnings
                        Threads::Threads)
  gtest_discover_tests(vnc_start_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES RESOURCE_LOCK qvl_vnc_port ENVIRONMENT "QVL_VNC_PASSWORD=Zq7pw")
endif()
