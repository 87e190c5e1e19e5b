# The layer include check and its own test. Plain python scripts run on the
# build host in both builds: no wine, so no wine prefix either. -B keeps
# __pycache__ out of the source tree.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME layers.include_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layers.py ${CMAKE_SOURCE_DIR})
add_test(NAME layers.checker_self_test
         COMMAND ${Python3_EXECUTABLE} -B -m unittest -v check_layers_test
         WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
