# The shell's window test under Xvfb (shell_e2e.py): the shell's demo with
# the page's checks of the bridge, and the application itself for the
# window-level checks. Needs Xvfb, xdotool and python3.
find_program(QVL_XVFB Xvfb)
find_program(QVL_XDOTOOL xdotool)
find_package(Python3 COMPONENTS Interpreter)
if(TARGET shell_x11probe AND TARGET shell_demo AND QVL_XVFB AND QVL_XDOTOOL AND Python3_FOUND)
  add_test(NAME shell_e2e_demo
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_e2e.py
            --exe $<TARGET_FILE:shell_demo> --probe $<TARGET_FILE:shell_x11probe> --page-checks)
  set_tests_properties(shell_e2e_demo PROPERTIES LABELS e2e TIMEOUT 300)
  if(TARGET quelt-vantrel-laser)
    add_test(NAME shell_e2e_app
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_e2e.py
              --exe $<TARGET_FILE:quelt-vantrel-laser> --probe $<TARGET_FILE:shell_x11probe>)
    set_tests_properties(shell_e2e_app PROPERTIES LABELS e2e TIMEOUT 300)
  endif()
endif()
