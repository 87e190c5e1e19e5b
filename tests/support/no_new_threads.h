// For the tests of what happens when the system refuses a thread (natively).
#pragma once

#include <pthread.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace halvek::testing {

// Makes every thread started in its scope ask for more stack than any address
// space holds, so that starting one fails as it does at the thread limit.
class NoNewThreads {
 public:
  NoNewThreads() {
    EXPECT_EQ(::pthread_getattr_default_np(&saved_), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
    EXPECT_EQ(::pthread_setattr_default_np(&huge), 0);
    ::pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    ::pthread_setattr_default_np(&saved_);
    ::pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

}  // namespace halvek::testing
