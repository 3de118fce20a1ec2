# The application's window tests over a private network (app_e2e.py): the
# real application in one network namespace, a simulated machine in another,
# Xvfb outside, the operator's clicks by xdotool. Root and `ip` are checked
# at run time; the test then reports itself skipped (exit 77).
set(QVL_APP_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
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
  add_executable(app_x11grab ${QVL_APP_E2E_DIR}/screen_x11grab.cpp)
  target_link_libraries(app_x11grab PRIVATE X11::X11 qvl_warnings)
  target_compile_features(app_x11grab PRIVATE cxx_std_20)
  set(artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts)
  foreach(case device dashboard)
    add_test(NAME app_e2e_${case}
      COMMAND ${Python3_EXECUTABLE} ${QVL_APP_E2E_DIR}/app_e2e.py --case ${case}
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:app_x11grab> --artefacts ${artefacts}/app_e2e_${case})
    set_tests_properties(app_e2e_${case} PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77)
  endforeach()
  if(DEFINED QVL_WIFI_PASS_PHRASE)
    add_test(NAME app_e2e_wifi
      COMMAND ${Python3_EXECUTABLE} ${QVL_APP_E2E_DIR}/app_e2e.py --case wifi
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:app_x11grab> --artefacts ${artefacts}/app_e2e_wifi
              --wifi-pass ${QVL_WIFI_PASS_PHRASE})
    set_tests_properties(app_e2e_wifi PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77)
  endif()
  if(TARGET vnc_test_server)
    add_test(NAME app_e2e_vnc
      COMMAND ${Python3_EXECUTABLE} ${QVL_APP_E2E_DIR}/app_e2e.py --case vnc
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:app_x11grab> --artefacts ${artefacts}/app_e2e_vnc
              --vnc-server $<TARGET_FILE:vnc_test_server>)
    set_tests_properties(app_e2e_vnc PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77)
  endif()
  if(TARGET qvl_remote)
    add_test(NAME app_e2e_legacy
      COMMAND ${Python3_EXECUTABLE} ${QVL_APP_E2E_DIR}/app_e2e.py --case legacy
              --exe $<TARGET_FILE:quelt-vantrel-laser> --sim $<TARGET_FILE:app_sim_machine>
              --grab $<TARGET_FILE:app_x11grab> --artefacts ${artefacts}/app_e2e_legacy)
    set_tests_properties(app_e2e_legacy PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_app_e2e)
