// The fake connect server as a program of its own, for the demo and for manual
// runs: fake-connect-server ADDRESS CHANNELS. Serves until it is stopped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fake_connect_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake-connect-server ADDRESS CHANNELS\n");
    return 2;
  }
  unsigned channels = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  halvek::testing::FakeConnectServer server(argv[1], {.answer = {halvek::testing::channelListAnswer(channels)}});
  std::printf("connect server on %s:44406 with %u channels\n", argv[1], channels);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
