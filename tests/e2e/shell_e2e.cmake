# The shell's window test under Xvfb (shell_e2e.py): the shell's demo with
# the page's checks of the bridge, and the application itself for the
# window-level checks. Needs Xvfb, xdotool and python3.
qvl_window_test_tools(_tools XDOTOOL)
if(_tools AND TARGET shell_x11probe AND TARGET shell_demo)
  qvl_add_window_test(shell_e2e_demo TIMEOUT 300
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_e2e.py
            --exe $<TARGET_FILE:shell_demo> --probe $<TARGET_FILE:shell_x11probe> --page-checks)
  if(TARGET quelt-vantrel-laser)
    qvl_add_window_test(shell_e2e_app TIMEOUT 300
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shell_e2e.py
              --exe $<TARGET_FILE:quelt-vantrel-laser> --probe $<TARGET_FILE:shell_x11probe>)
  endif()
endif()
