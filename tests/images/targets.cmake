# The launcher's import tables: only KnownDLLs load at start (see
# src/platform/windows/system_library.h). A python script reads the images on
# the build host; no wine. -B keeps __pycache__ out of the source tree.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
if(WIN32)
  add_test(NAME images.known_dlls_only
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/check_imports.py
                   $<TARGET_FILE:halvek> $<TARGET_FILE:halvek-testkit>)
  # Version, manifest and icon as Windows reads them from the built file.
  add_test(NAME images.resources
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/check_resources.py
                   $<TARGET_FILE:halvek> ${HALVEK_LAUNCHER_VERSION})
  # ... and the check tells a program without them.
  add_test(NAME images.resources_missing
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/check_resources.py
                   $<TARGET_FILE:fake-client> ${HALVEK_LAUNCHER_VERSION})
  set_tests_properties(images.resources_missing PROPERTIES PASS_REGULAR_EXPRESSION "fake-client.exe: no resources at all")
  # Signed by scripts/sign with a throw-away certificate: verified, still
  # starting under wine, and published by the Windows publisher as it is.
  add_test(NAME images.signing
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/check_signing.py
                   ${CMAKE_SOURCE_DIR}/scripts/sign $<TARGET_FILE:halvek> $<TARGET_FILE:halvek-publish>
                   ${HALVEK_WINE64} ${HALVEK_LAUNCHER_VERSION})
  set_tests_properties(images.signing PROPERTIES
    ENVIRONMENT "WINEDEBUG=-all;WINEPREFIX=${HALVEK_WINEPREFIX}" TIMEOUT 600)
endif()
add_test(NAME images.checker_self_test
         COMMAND ${Python3_EXECUTABLE} -B -m unittest -v check_imports_test
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
