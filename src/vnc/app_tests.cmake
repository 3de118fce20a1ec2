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

# Against real servers (Linux): the libvncserver test server and x11vnc on
# Xvfb, on port 5900 of 127.0.0.85-89.
if(NOT WIN32 AND TARGET qvl_shell_testing AND TARGET qvl_app)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(QVL_LIBVNCSERVER IMPORTED_TARGET libvncserver)
  endif()
  if(QVL_LIBVNCSERVER_FOUND)
    add_executable(vnc_test_server ${CMAKE_CURRENT_LIST_DIR}/tests/vnc_test_server.cpp)
    target_link_libraries(vnc_test_server PRIVATE PkgConfig::QVL_LIBVNCSERVER qvl_warnings)
    add_executable(vnc_real_server_test ${CMAKE_CURRENT_LIST_DIR}/tests/real_server_test.cpp)
    target_link_libraries(vnc_real_server_test PRIVATE qvl_app qvl_shell_testing GTest::gtest GTest::gtest_main
                          qvl_warnings Threads::Threads)
    target_compile_definitions(vnc_real_server_test PRIVATE QVL_VNC_TEST_SERVER="$<TARGET_FILE:vnc_test_server>")
    add_dependencies(vnc_real_server_test vnc_test_server)
    gtest_discover_tests(vnc_real_server_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES RESOURCE_LOCK qvl_vnc_port ENVIRONMENT "QVL_VNC_PASSWORD=Zq7pw")
  endif()
endif()
