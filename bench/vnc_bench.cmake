# The VNC path: scripted server -> client session -> the events' JSON.
if(TARGET qvl_vnc)
  add_executable(vnc_bench ${CMAKE_CURRENT_LIST_DIR}/vnc_bench.cpp)
  target_link_libraries(vnc_bench PRIVATE qvl_vnc qvl_vnc_testing qvl_warnings Threads::Threads)
endif()
