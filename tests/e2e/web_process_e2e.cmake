# The window test of a killed web process (web_process_e2e.py): the rig of
# app_e2e.py, the web engine's process ended by SIGKILL during a VNC session
# (x11vnc) and during the live screen (the simulated TOSK controller).
set(QVL_WEB_PROCESS_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
function(_qvl_web_process_e2e)
  qvl_window_test_tools(_tools XDOTOOL X11)
  if(NOT (_tools AND TARGET quelt-vantrel-laser AND TARGET qvl_sim))
    return()
  endif()
  qvl_app_sim_machine()
  qvl_x11grab()
  foreach(_case vnc screen)
    qvl_add_window_test(web_process_e2e_${_case} TIMEOUT 240
      COMMAND ${Python3_EXECUTABLE} ${QVL_WEB_PROCESS_E2E_DIR}/web_process_e2e.py --case ${_case}
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:qvl_x11grab> --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/web_process_e2e_${_case})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_web_process_e2e)
