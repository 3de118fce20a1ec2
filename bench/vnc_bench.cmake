# The VNC path end to end: scripted server -> start_vnc's session -> page.
if(TARGET qvl_vnc AND TARGET qvl_app AND TARGET qvl_shell_testing)
  add_executable(vnc_bench ${CMAKE_CURRENT_LIST_DIR}/vnc_bench.cpp
                 ${CMAKE_SOURCE_DIR}/src/vnc/tests/rfb_peer.cpp ${CMAKE_SOURCE_DIR}/src/vnc/tests/zrle_encode.cpp)
  target_link_libraries(vnc_bench PRIVATE qvl_app qvl_shell_testing qvl_zlib GTest::gtest qvl_warnings Threads::Threads)
endif()
