# Laser source control end to end on loopback against the simulated laser,
# and the JPT decoder as a pure path.
add_executable(jpt_laser_bench ${CMAKE_CURRENT_LIST_DIR}/jpt_laser_bench.cpp)
target_link_libraries(jpt_laser_bench PRIVATE qvl_laser qvl_sim qvl_warnings)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(jpt_codec_bench ${CMAKE_CURRENT_LIST_DIR}/jpt_codec_bench.cpp)
  target_link_libraries(jpt_codec_bench PRIVATE qvl_jpt_protocol benchmark::benchmark qvl_warnings)
endif()
