# The publisher's own checks, tested on plans too large to publish for real.
target_link_libraries(test_tools PRIVATE halvek_publish_core)
# The archive writer of "release" is native only, as libzip is.
if(NOT WIN32)
  target_link_libraries(test_tools PRIVATE halvek_publish_release)
endif()
