# The committed case tables against what scripts/make-case-tables makes from the
# host's Unicode Character Database: a plain python script on the build host in
# both builds, skipped where the database is absent or of another version.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME base.case_tables_current
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-case-tables --check)
set_tests_properties(base.case_tables_current PROPERTIES SKIP_RETURN_CODE 77)
