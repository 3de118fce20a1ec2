# File push and pull end to end on loopback against the simulated file
# services, beside plain loopback copies; and the datagram route with loss.
if(TARGET qvl_tosk AND TARGET qvl_sim AND TARGET qvl_shell_testing)
  add_executable(tosk_files_bench ${CMAKE_CURRENT_LIST_DIR}/tosk_files_bench.cpp)
  target_link_libraries(tosk_files_bench PRIVATE qvl_tosk qvl_sim qvl_shell_testing qvl_warnings)
endif()
