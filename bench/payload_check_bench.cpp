// Times the check of the unpacked payload that every start after the first makes: the
// archive's list read and each unpacked file's size, mode and CRC-32 compared with it.
// Unpacks once outside the timing. Prints one figure in milliseconds per run.
//   payload_check_bench <work folder> <runs>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "game/payload.hpp"
#include "platform/os.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: payload_check_bench <work folder> <runs>\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int runs = std::atoi(argv[2]);
  (void)vhm::remove_tree(work);
  const auto first = vhm::unpack_carried_payload(work);
  if (!first) {
    std::fprintf(stderr, "payload: %s\n", first.error().c_str());
    return 1;
  }
  for (int run = 0; run < runs; ++run) {
    const auto started = std::chrono::steady_clock::now();
    const auto checked = vhm::unpack_carried_payload(work);
    const std::chrono::duration<double, std::milli> taken =
        std::chrono::steady_clock::now() - started;
    if (!checked || checked->state != vhm::PayloadState::Intact) {
      std::fprintf(stderr, "the unpacked payload was not found whole\n");
      return 1;
    }
    std::printf("%.3f\n", taken.count());
  }
  (void)vhm::remove_tree(work);
  return 0;
}
