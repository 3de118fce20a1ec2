# The screen's window test under Xvfb: the real application's dashboard, the
# simulated machine's TOSK controller streaming ffmpeg's test pattern, a
# screenshot of the canvas and a click that must arrive as a touch. Include it once from the top-level
# CMakeLists.txt (or wherever the other window tests are registered); the
# registration runs after every folder is configured.
set(QVL_SCREEN_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
function(_qvl_screen_e2e)
  qvl_window_test_tools(_tools XDOTOOL FFMPEG X11)
  if(NOT (_tools AND TARGET quelt-vantrel-laser AND TARGET qvl_sim))
    return()
  endif()
  qvl_x11grab()
  # On the operator's path, the machine in a network namespace of its own
  # (app_sim_machine, from app_e2e.cmake, registered before this file);
  # root and `ip` are checked at run time.
  if(TARGET app_sim_machine)
    qvl_add_window_test(screen_e2e_app TIMEOUT 300
      COMMAND ${Python3_EXECUTABLE} ${QVL_SCREEN_E2E_DIR}/screen_e2e.py
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:qvl_x11grab> --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/screen_e2e_app)
    qvl_add_window_test(screen_e2e_app_slices TIMEOUT 300
      COMMAND ${Python3_EXECUTABLE} ${QVL_SCREEN_E2E_DIR}/screen_e2e.py
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:qvl_x11grab> --slices 4
              --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/screen_e2e_app_slices)
    # Slices cut by size, key frames only when asked, with and without loss.
    foreach(_loss 0 0.05)
      string(REPLACE "." "" _name "${_loss}")
      qvl_add_window_test(screen_e2e_app_size_cut_${_name} TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${QVL_SCREEN_E2E_DIR}/screen_e2e.py
                --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
                --grab $<TARGET_FILE:qvl_x11grab> --size-cut --loss ${_loss}
                --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/screen_e2e_app_size_cut_${_name})
    endforeach()
    # With loss it flagged 1 or 2 of about 200 pictures as damaged when
    # several window tests shared the machine (the test command on 15 cores),
    # never alone or on 2 cores: alone until that is understood.
    set_tests_properties(screen_e2e_app_size_cut_005 PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_screen_e2e)
