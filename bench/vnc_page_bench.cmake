# The VNC page benchmark: the real application on "/vnc" under Xvfb with the
# libvncserver test server on 127.0.0.90 repainting the full screen or a tile,
# beside the bridge's own time for a payload of the same size.
#   ninja vnc_page_bench      (QVL_BENCH_SECONDS=20 for a shorter run)
if(TARGET quelt-vantrel-laser AND TARGET vnc_test_server AND TARGET shell_demo AND TARGET bridge_copy_baseline)
  add_custom_target(vnc_page_bench
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/vnc_page_bench.py
            --exe $<TARGET_FILE:quelt-vantrel-laser> --server $<TARGET_FILE:vnc_test_server>
            --demo $<TARGET_FILE:shell_demo> --baseline $<TARGET_FILE:bridge_copy_baseline>
    DEPENDS quelt-vantrel-laser vnc_test_server shell_demo bridge_copy_baseline
    USES_TERMINAL VERBATIM)
endif()
