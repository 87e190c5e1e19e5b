# Extra targets of the control tests. Included from tests/CMakeLists.txt, after
# the test_control program is defined; each part keeps to its own section.

# --- Window host and inactivity watchdog -------------------------------------
# A fake browser (also the fake hand-over program) for the system under test,
# and a harness that runs the window host in a process of its own, because the
# window rule and the watch end their process. Neither is part of the launcher.
add_executable(halvek-fake-browser ${CMAKE_CURRENT_LIST_DIR}/fake_browser.cpp)
target_include_directories(halvek-fake-browser PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
add_executable(halvek-window-harness ${CMAKE_CURRENT_LIST_DIR}/window_harness.cpp)
target_link_libraries(halvek-window-harness PRIVATE halvek_control)
if(TARGET test_control)
  target_compile_definitions(test_control PRIVATE
    HALVEK_FAKE_BROWSER_PATH="$<TARGET_FILE:halvek-fake-browser>"
    HALVEK_WINDOW_HARNESS_PATH="$<TARGET_FILE:halvek-window-harness>")
  add_dependencies(test_control halvek-fake-browser halvek-window-harness)
endif()
# --- end of window host --------------------------------------------------------

# --- Control server, user-interface start-up and page actions ------------------
# The tests' HTTP client and the test kit run in its user-interface mode.
if(TARGET test_control)
  target_sources(test_control PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/ui_launcher.cpp)
endif()
# Figures of the user-interface mode, natively; built on request only:
#   cmake --build --preset native --target halvek-ui-bench && build/native/tests/halvek-ui-bench
if(NOT WIN32)
  add_executable(halvek-ui-bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/ui_bench_main.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/ui_launcher.cpp ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp)
  target_link_libraries(halvek-ui-bench PRIVATE halvek_test_support)
  target_compile_definitions(halvek-ui-bench PRIVATE
    HALVEK_FAKE_BROWSER_PATH="$<TARGET_FILE:halvek-fake-browser>"
    HALVEK_WINDOW_HARNESS_PATH="$<TARGET_FILE:halvek-window-harness>")
  add_dependencies(halvek-ui-bench halvek-fake-browser halvek-test-mirror)
endif()
# --- end of control server -----------------------------------------------------
