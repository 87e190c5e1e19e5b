# The publisher's own checks, tested on plans too large to publish for real.
target_link_libraries(test_tools PRIVATE halvek_publish_core)
if(NOT WIN32)
  # keygen and release: the native tool's alone.
  target_link_libraries(test_tools PRIVATE halvek_publish_release)
endif()
if(TARGET halvek-fsize-limit)
  # The full disk of "client", made by a file-size limit.
  target_compile_definitions(test_tools PRIVATE HALVEK_FSIZE_LIMIT_PATH="$<TARGET_FILE:halvek-fsize-limit>")
  add_dependencies(test_tools halvek-fsize-limit)
endif()
