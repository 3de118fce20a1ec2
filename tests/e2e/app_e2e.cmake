# The application's window tests over a private network (app_e2e.py): the
# real application in one network namespace, a simulated machine in another,
# Xvfb outside, the operator's clicks by xdotool. Root and `ip` are checked
# at run time; the test then reports itself skipped (exit 77).
set(QVL_APP_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
# One case of app_e2e.py: the application, the simulated machine and the
# grabber, and the case's own arguments after its name.
function(_qvl_app_e2e_case case)
  qvl_add_window_test(app_e2e_${case} TIMEOUT 180
    COMMAND ${Python3_EXECUTABLE} ${QVL_APP_E2E_DIR}/app_e2e.py --case ${case}
            --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
            --grab $<TARGET_FILE:qvl_x11grab> --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/app_e2e_${case}
            ${ARGN})
endfunction()
function(_qvl_app_e2e)
  qvl_window_test_tools(_tools XDOTOOL X11)
  if(NOT (_tools AND TARGET quelt-vantrel-laser AND TARGET qvl_sim))
    return()
  endif()
  qvl_app_sim_machine()
  qvl_x11grab()
  _qvl_app_e2e_case(device)
  _qvl_app_e2e_case(dashboard)
  _qvl_app_e2e_case(lost)
  if(DEFINED QVL_WIFI_PASS_PHRASE)
    _qvl_app_e2e_case(wifi --wifi-pass ${QVL_WIFI_PASS_PHRASE})
  endif()
  if(TARGET vnc_test_server)
    _qvl_app_e2e_case(vnc --vnc-server $<TARGET_FILE:vnc_test_server>)
  endif()
  if(TARGET qvl_remote)
    _qvl_app_e2e_case(legacy)
  endif()
  # The web engine's process killed by SIGKILL during a VNC session (x11vnc)
  # and during the live screen (web_process_e2e.py, on this rig).
  foreach(_case vnc screen)
    qvl_add_window_test(web_process_e2e_${_case} TIMEOUT 240
      COMMAND ${Python3_EXECUTABLE} ${QVL_APP_E2E_DIR}/web_process_e2e.py --case ${_case}
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:qvl_x11grab> --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/web_process_e2e_${_case})
  endforeach()
  # The live screen in the real dashboard beside a bench web view's own
  # decoder, the CPU of the start page and of the idle dashboard, and the VNC
  # page: the application as shipped, watched from outside (repaints by X's
  # DAMAGE).
  qvl_x11paints()
  if(TARGET qvl_x11paints)
    set(_watch --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
               --grab $<TARGET_FILE:qvl_x11grab> --paints $<TARGET_FILE:qvl_x11paints>)
    if(EXISTS ${CMAKE_SOURCE_DIR}/bench/start_page_bench.py)
      add_custom_target(start_page_bench
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/start_page_bench.py ${_watch}
        DEPENDS quelt-vantrel-laser app_sim_machine qvl_x11grab qvl_x11paints
        USES_TERMINAL VERBATIM)
    endif()
    # Its floor: the shell's demo application decoding the same stream.
    if(EXISTS ${CMAKE_SOURCE_DIR}/bench/screen_dashboard_bench.py AND TARGET shell_demo)
      add_custom_target(screen_dashboard_bench
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/screen_dashboard_bench.py ${_watch}
                --demo $<TARGET_FILE:shell_demo>
        DEPENDS quelt-vantrel-laser app_sim_machine qvl_x11grab qvl_x11paints shell_demo
        USES_TERMINAL VERBATIM)
    endif()
    # The VNC page on "/vnc" with the libvncserver test server in the
    # machine's namespace, beside the bridge's own time for the same payload
    # (QVL_BENCH_SECONDS=20 for a shorter run).
    if(EXISTS ${CMAKE_SOURCE_DIR}/bench/vnc_page_bench.py AND TARGET vnc_test_server AND TARGET shell_demo
       AND TARGET bridge_copy_baseline)
      add_custom_target(vnc_page_bench
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/vnc_page_bench.py ${_watch}
                --server $<TARGET_FILE:vnc_test_server>
                --demo $<TARGET_FILE:shell_demo> --baseline $<TARGET_FILE:bridge_copy_baseline>
        DEPENDS quelt-vantrel-laser app_sim_machine qvl_x11grab qvl_x11paints vnc_test_server shell_demo
                bridge_copy_baseline
        USES_TERMINAL VERBATIM)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_app_e2e)
