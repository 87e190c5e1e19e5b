# The restart tests of the Windows build drive a test-only launcher built from
# the core library and the test kit's settings unit; it is never shipped.
if(WIN32)
  set(HALVEK_SELFUPDATE_DIR ${CMAKE_CURRENT_LIST_DIR})
  add_executable(selfupdate-harness ${HALVEK_SELFUPDATE_DIR}/harness/update_harness.cpp
                 $<TARGET_OBJECTS:halvek_settings_testkit>)
  target_link_libraries(selfupdate-harness PRIVATE halvek_app)
  # The marks of a launcher build (the launcher's resources, the GUI
  # subsystem), without which the self-update refuses an image.
  target_sources(selfupdate-harness PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/windows/halvek.rc)
  target_include_directories(selfupdate-harness PRIVATE ${HALVEK_GENERATED} ${CMAKE_SOURCE_DIR}/src/platform/windows)
  target_link_options(selfupdate-harness PRIVATE -mwindows)

  # A new build that passes every check but cannot be started.
  add_library(selfupdate-no-program SHARED ${HALVEK_SELFUPDATE_DIR}/harness/no_program.c
              ${CMAKE_SOURCE_DIR}/src/platform/windows/halvek.rc)
  target_include_directories(selfupdate-no-program PRIVATE ${HALVEK_GENERATED} ${CMAKE_SOURCE_DIR}/src/platform/windows)
  target_link_options(selfupdate-no-program PRIVATE -Wl,--subsystem,windows)

  add_dependencies(test_selfupdate selfupdate-harness selfupdate-no-program)
  target_compile_definitions(test_selfupdate PRIVATE
    HALVEK_UPDATE_HARNESS_PATH="$<TARGET_FILE:selfupdate-harness>"
    HALVEK_NO_PROGRAM_PATH="$<TARGET_FILE:selfupdate-no-program>")
endif()
