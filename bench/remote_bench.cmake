# Plug-in "remote" against the simulated mirroring server and updater service.
if(TARGET qvl_remote AND TARGET qvl_shell_testing)
  add_executable(remote_bench ${CMAKE_CURRENT_LIST_DIR}/remote_bench.cpp)
  target_link_libraries(remote_bench PRIVATE qvl_remote qvl_sim qvl_shell_testing qvl_warnings)
endif()
