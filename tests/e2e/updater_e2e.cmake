# The update dialog against the real application (updater_e2e.py), in a
# network namespace of its own with the test CA as its trust store. Only a
# build configured with the test feed and key (scripts/test.sh) runs it.
set(QVL_UPDATER_E2E_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
function(_qvl_updater_e2e)
  qvl_window_test_tools(_tools)
  if(NOT (_tools AND TARGET quelt-vantrel-laser))
    return()
  endif()
  if(NOT QVL_UPDATER_ENDPOINT STREQUAL "https://localhost:47443/vantrel-laser/latest.json")
    return()
  endif()
  qvl_add_window_test(updater_e2e TIMEOUT 240
    COMMAND ${Python3_EXECUTABLE} ${QVL_UPDATER_E2E_DIR}/updater_e2e.py
            --exe $<TARGET_FILE:quelt-vantrel-laser>
            --server ${CMAKE_SOURCE_DIR}/shell/updater/tests/https_server.py
            --key ${CMAKE_BINARY_DIR}/updater-key/test.sec
            --artefacts ${CMAKE_BINARY_DIR}/e2e-artefacts/updater_e2e)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qvl_updater_e2e)
