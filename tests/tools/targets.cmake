# The publisher's own checks, tested on plans too large to publish for real;
# natively also the record reader, for the records it writes.
target_link_libraries(test_tools PRIVATE halvek_publish_core)
if(NOT WIN32)
  target_link_libraries(test_tools PRIVATE halvek_release)
endif()
