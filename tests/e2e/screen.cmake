# The screen's window test under Xvfb: the real application, the simulated
# TOSK controller streaming ffmpeg's test pattern, a screenshot of the canvas
# and a click that must arrive as a touch. Include it once from the top-level
# CMakeLists.txt (or wherever the other window tests are registered); the
# registration runs after every folder is configured.
set(QVL_SCREEN_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
function(_qvl_screen_e2e)
  qvl_window_test_tools(_tools XDOTOOL FFMPEG X11)
  if(NOT (_tools AND TARGET quelt-vantrel-laser AND TARGET qvl_sim))
    return()
  endif()
  add_executable(screen_sim_controller ${QVL_SCREEN_E2E_DIR}/screen_sim_controller.cpp)
  target_link_libraries(screen_sim_controller PRIVATE qvl_sim qvl_warnings)
  qvl_x11grab()
  # The bare screen page these open exists only in a test build's front end.
  if(QVL_WEB_TEST_PAGES)
    qvl_add_window_test(screen_e2e_app TIMEOUT 300
      COMMAND ${Python3_EXECUTABLE} ${QVL_SCREEN_E2E_DIR}/screen_e2e.py
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:screen_sim_controller>
              --grab $<TARGET_FILE:qvl_x11grab>)
    qvl_add_window_test(screen_e2e_app_slices TIMEOUT 300
      COMMAND ${Python3_EXECUTABLE} ${QVL_SCREEN_E2E_DIR}/screen_e2e.py
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:screen_sim_controller>
              --grab $<TARGET_FILE:qvl_x11grab> --slices 4)
    if(EXISTS ${CMAKE_SOURCE_DIR}/bench/screen_bench.py)
      add_custom_target(screen_bench
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/screen_bench.py
                --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:screen_sim_controller>
        DEPENDS quelt-vantrel-laser screen_sim_controller
        USES_TERMINAL VERBATIM)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_screen_e2e)
