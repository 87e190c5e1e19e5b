# Extra targets of the fault tests, native only: a preloaded library that
# kills a launcher at a chosen system call, and a wrapper that runs one under a
# file-size limit (a full disk without a mount).
if(NOT WIN32)
  add_library(halvek-kill-at MODULE ${CMAKE_CURRENT_LIST_DIR}/kill_at.c)
  target_link_libraries(halvek-kill-at PRIVATE ${CMAKE_DL_LIBS})
  add_executable(halvek-fsize-limit ${CMAKE_CURRENT_LIST_DIR}/fsize_limit.c)
  if(TARGET test_faults)
    target_compile_definitions(test_faults PRIVATE
      HALVEK_KILL_AT_PATH="$<TARGET_FILE:halvek-kill-at>"
      HALVEK_FSIZE_LIMIT_PATH="$<TARGET_FILE:halvek-fsize-limit>")
    add_dependencies(test_faults halvek-kill-at halvek-fsize-limit)
  endif()
endif()

# The page actions are driven through the test kit in its user-interface
# mode, with the control tests' launcher fixture and HTTP client.
if(TARGET test_faults)
  target_sources(test_faults PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../control/ui_launcher.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/../control/http_client.cpp)
  target_compile_definitions(test_faults PRIVATE
    HALVEK_FAKE_BROWSER_PATH="$<TARGET_FILE:halvek-fake-browser>"
    HALVEK_WINDOW_HARNESS_PATH="$<TARGET_FILE:halvek-window-harness>")
  add_dependencies(test_faults halvek-fake-browser)
endif()

# The self-update under faults drives the restart tests' harness: the real
# update steps of the start-up, without the page (Windows build only, where
# launcher builds are published).
if(WIN32 AND TARGET test_faults)
  add_dependencies(test_faults selfupdate-harness)
  target_compile_definitions(test_faults PRIVATE HALVEK_UPDATE_HARNESS_PATH="$<TARGET_FILE:selfupdate-harness>"
    HALVEK_NATIVE_KILL_AT_PATH="${HALVEK_NATIVE_TOOLS_DIR}/libhalvek-kill-at.so"
    HALVEK_SIBLING_WINEPREFIX="${HALVEK_WINEPREFIX}-sibling"
    HALVEK_WINE64="${HALVEK_WINE64}")
endif()
