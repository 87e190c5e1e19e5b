# Extra targets of the load tests. Included from tests/CMakeLists.txt, after
# the test_load program is defined.

# The test kit in its user-interface mode under load: the control tests' HTTP
# client and launcher runner, with the fake browser in place of Edge.
if(TARGET test_load)
  target_sources(test_load PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../control/http_client.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/../control/ui_launcher.cpp)
  target_compile_definitions(test_load PRIVATE
    HALVEK_FAKE_BROWSER_PATH="$<TARGET_FILE:halvek-fake-browser>"
    HALVEK_WINDOW_HARNESS_PATH="$<TARGET_FILE:halvek-window-harness>")
  add_dependencies(test_load halvek-fake-browser)
endif()
