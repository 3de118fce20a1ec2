# Fault runs: a simulated peer in a process of its own killed in the middle
# of a push, a pull, a machine upload and a laser exchange; peers that stop
# reading. Run by hand.
if(TARGET qvl_tosk AND TARGET qvl_laser AND TARGET qvl_sim AND TARGET qvl_shell_testing AND TARGET qvl_zovid AND NOT WIN32)
  add_executable(fault_bench ${CMAKE_CURRENT_LIST_DIR}/fault_bench.cpp)
  target_link_libraries(fault_bench PRIVATE qvl_tosk qvl_laser qvl_sim qvl_shell_testing qvl_zovid qvl_warnings)
  # The writers that meet a peer that stops reading: the VNC session, the
  # "remote" control connection.
  if(TARGET qvl_vnc AND TARGET qvl_remote)
    target_link_libraries(fault_bench PRIVATE qvl_vnc qvl_vnc_testing qvl_remote)
    target_compile_definitions(fault_bench PRIVATE QVL_FAULT_WRITERS=1)
  endif()
endif()
