# The screen stream: the receive path (reassembler and frame sorting) as a
# pure path beside the plain dense-slot form, and end to end on loopback
# against the simulated controller beside a bare socket reader.
find_package(benchmark QUIET)
if(benchmark_FOUND AND TARGET qvl_tosk_codec)
  add_executable(tosk_receive_bench ${CMAKE_CURRENT_LIST_DIR}/tosk_receive_bench.cpp)
  target_link_libraries(tosk_receive_bench PRIVATE qvl_tosk_codec qvl_sim benchmark::benchmark qvl_warnings)
endif()
if(TARGET qvl_tosk AND TARGET qvl_shell_testing)
  add_executable(tosk_stream_bench ${CMAKE_CURRENT_LIST_DIR}/tosk_stream_bench.cpp)
  target_link_libraries(tosk_stream_bench PRIVATE qvl_tosk qvl_sim qvl_shell_testing qvl_warnings)
endif()
# The screen stream through a lossy, reordering, duplicating link (20 s per
# loss level by default; 600 for the 10-minute run). Run by hand.
if(TARGET qvl_tosk AND TARGET qvl_shell_testing)
  add_executable(screen_loss_soak ${CMAKE_CURRENT_LIST_DIR}/screen_loss_soak.cpp)
  target_link_libraries(screen_loss_soak PRIVATE qvl_tosk qvl_sim qvl_shell_testing qvl_warnings)
endif()
