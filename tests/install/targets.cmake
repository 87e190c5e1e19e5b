# The relocation runs in two processes started from copies of one executable.
# The window mode would go on to open a browser and serve for good, so a
# stand-in for its start-up, up to the moved-from step, serves as that
# executable. An "old" build with other bytes plays an earlier launcher.
foreach(generation new old)
  set(harness halvek-relocation-harness-${generation})
  add_executable(${harness} ${CMAKE_CURRENT_LIST_DIR}/relocation_harness.cpp
                 $<TARGET_OBJECTS:halvek_settings_testkit>)
  target_link_libraries(${harness} PRIVATE halvek_app)
  target_compile_definitions(${harness} PRIVATE HALVEK_HARNESS_GENERATION="${generation}")
  if(WIN32)
    target_link_options(${harness} PRIVATE -municode)
  endif()
  add_dependencies(test_install ${harness})
endforeach()
target_compile_definitions(test_install PRIVATE
  HALVEK_RELOCATION_HARNESS="$<TARGET_FILE:halvek-relocation-harness-new>"
  HALVEK_RELOCATION_HARNESS_OLD="$<TARGET_FILE:halvek-relocation-harness-old>")

# A whole first start of the real test kit: its window goes to the fake browser.
target_compile_definitions(test_install PRIVATE HALVEK_FAKE_BROWSER_PATH="$<TARGET_FILE:halvek-fake-browser>")
add_dependencies(test_install halvek-fake-browser)
