// Times the check of the unpacked payload that every start after the first makes: the
// archive's list read and each unpacked file's size, mode and CRC-32 compared with it.
// Unpacks once outside the timing. With "unpack" after the runs it times instead the
// unpacking of the payload into an empty data folder, as a first start makes it. Prints one
// figure in milliseconds per run.
//   payload_check_bench <work folder> <runs> [unpack]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/payload.hpp"
#include "platform/os.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const bool unpack = argc == 4 && std::string(argv[3]) == "unpack";
  if (argc != 3 && !unpack) {
    std::fprintf(stderr, "usage: payload_check_bench <work folder> <runs> [unpack]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int runs = std::atoi(argv[2]);
  (void)vhm::remove_tree(work);
  if (!unpack) {
    const auto first = vhm::unpack_carried_payload(work);
    if (!first) {
      std::fprintf(stderr, "payload: %s\n", first.error().c_str());
      return 1;
    }
  }
  const auto expected = unpack ? vhm::PayloadState::Unpacked : vhm::PayloadState::Intact;
  for (int run = 0; run < runs; ++run) {
    if (unpack) (void)vhm::remove_tree(work);
    const auto started = std::chrono::steady_clock::now();
    const auto done = vhm::unpack_carried_payload(work);
    const std::chrono::duration<double, std::milli> taken =
        std::chrono::steady_clock::now() - started;
    if (!done || done->state != expected) {
      std::fprintf(stderr, "the payload was not %s\n", unpack ? "unpacked" : "found whole");
      return 1;
    }
    std::printf("%.3f\n", taken.count());
  }
  (void)vhm::remove_tree(work);
  return 0;
}
