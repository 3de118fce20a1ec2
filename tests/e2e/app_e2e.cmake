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
  find_program(QVL_APP_E2E_XVFB Xvfb)
  find_program(QVL_APP_E2E_XDOTOOL xdotool)
  find_package(X11)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT (TARGET quelt-vantrel-laser AND TARGET qvl_sim AND QVL_APP_E2E_XVFB
          AND QVL_APP_E2E_XDOTOOL AND X11_FOUND AND Python3_FOUND))
    return()
  endif()
  add_executable(app_sim_machine ${QVL_APP_E2E_DIR}/app_sim_machine.cpp)
  target_link_libraries(app_sim_machine PRIVATE qvl_sim qvl_warnings)
  # The screen test's window grabber, built here too: the two files' deferred
  # calls run in either order.
  # One screenshot helper serves every window test.
  if(NOT TARGET qvl_x11grab)
    add_executable(qvl_x11grab ${QVL_APP_E2E_DIR}/screen_x11grab.cpp)
    target_link_libraries(qvl_x11grab PRIVATE X11::X11 qvl_warnings)
    target_compile_features(qvl_x11grab PRIVATE cxx_std_20)
  endif()
  _qvl_app_e2e_case(device)
  _qvl_app_e2e_case(dashboard)
  if(DEFINED QVL_WIFI_PASS_PHRASE)
    _qvl_app_e2e_case(wifi --wifi-pass ${QVL_WIFI_PASS_PHRASE})
  endif()
  if(TARGET vnc_test_server)
    _qvl_app_e2e_case(vnc --vnc-server $<TARGET_FILE:vnc_test_server>)
  endif()
  if(TARGET qvl_remote)
    _qvl_app_e2e_case(legacy)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_app_e2e)
