# The bridge benchmark: events of 1 KB, 100 KB and 1 MB through the real
# window under Xvfb (the shell's demo application), beside a baseline of the
# same bytes copied in memory.
#   ninja bridge_bench      (QVL_BENCH_SECONDS=10 for a shorter run)
if(TARGET shell_demo)
  add_executable(bridge_copy_baseline ${CMAKE_CURRENT_LIST_DIR}/bridge_copy_baseline.cpp)
  target_link_libraries(bridge_copy_baseline PRIVATE qvl_warnings)
  target_compile_features(bridge_copy_baseline PRIVATE cxx_std_20)
  add_custom_target(bridge_bench
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.py
            --exe $<TARGET_FILE:shell_demo> --baseline $<TARGET_FILE:bridge_copy_baseline>
    DEPENDS shell_demo bridge_copy_baseline
    USES_TERMINAL VERBATIM)
endif()
