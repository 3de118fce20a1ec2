# Soak runs against the simulated peers (connect cycles, a page that stops
# acknowledging): figures by hand, never a timed test. /proc is read for
# resident memory and descriptors.
if(TARGET qvl_tosk AND TARGET qvl_laser AND TARGET qvl_sim AND TARGET qvl_shell_testing AND NOT WIN32)
  add_executable(soak_bench ${CMAKE_CURRENT_LIST_DIR}/soak_bench.cpp)
  target_link_libraries(soak_bench PRIVATE qvl_tosk qvl_laser qvl_sim qvl_shell_testing qvl_warnings)
endif()
