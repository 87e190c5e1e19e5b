# The publisher's own checks, tested on plans too large to publish for real.
target_link_libraries(test_tools PRIVATE halvek_publish_core)
if(NOT WIN32)
  # keygen and release: the native tool's alone.
  target_link_libraries(test_tools PRIVATE halvek_publish_release)
endif()
