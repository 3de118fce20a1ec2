# Fault runs: a simulated peer in a process of its own killed in the middle
# of a push, a pull, a machine upload and a laser exchange. Run by hand.
if(TARGET qvl_tosk AND TARGET qvl_laser AND TARGET qvl_sim AND TARGET qvl_shell_testing AND TARGET qvl_zovid AND NOT WIN32)
  add_executable(fault_bench ${CMAKE_CURRENT_LIST_DIR}/fault_bench.cpp)
  target_link_libraries(fault_bench PRIVATE qvl_tosk qvl_laser qvl_sim qvl_shell_testing qvl_zovid qvl_warnings)
endif()
