# The launcher's import tables: only KnownDLLs load at start (see
# src/platform/windows/system_library.h). A python script reads the images on
# the build host; no wine. -B keeps __pycache__ out of the source tree.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
if(WIN32)
  add_test(NAME images.known_dlls_only
           COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/check_imports.py
                   $<TARGET_FILE:halvek> $<TARGET_FILE:halvek-testkit>)
endif()
add_test(NAME images.checker_self_test
         COMMAND ${Python3_EXECUTABLE} -B -m unittest -v check_imports_test
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
