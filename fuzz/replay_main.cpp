// SPDX-License-Identifier: MIT
// A driver for the fuzz targets without libFuzzer, so that the ordinary build (GCC,
// and its ASan+UBSan build) runs every target in ctest: each seed input once, then
// seeded random mutations of the seeds for a few seconds. No coverage guidance; it
// keeps the targets building and catches what the seeds' neighbourhood reaches.
//
//   <target>_replay CORPUS_DIR [SECONDS] [SEED]
//
// The same seed gives the same inputs; when a target fails, the input is written to
// replay-crash-<seed>-<n> in the working directory (for the libFuzzer build to rerun).
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

constexpr std::size_t kMaxLen = 4096;  // as libFuzzer's default for small seeds grows to

std::vector<std::uint8_t> g_current;
std::uint64_t g_seed = 0;
std::uint64_t g_count = 0;

void save_current() {
  const std::string name = "replay-crash-" + std::to_string(g_seed) + "-" + std::to_string(g_count);
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "replay: input %llu written to %s\n", static_cast<unsigned long long>(g_count), name.c_str());
  }
}

void on_signal(int sig) {
  save_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run(const std::vector<std::uint8_t>& input) {
  g_current = input;
  ++g_count;
  // A copy of exactly the input's size, so a read past its end is an overflow.
  std::vector<std::uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

// Bytes the parsers treat specially: separators of the targets' pieces, line ends,
// quotes, escapes, brackets, and lead and trail bytes of double-byte characters.
constexpr std::uint8_t kInteresting[] = {0,   '\r', '\n', '"', '\'', '\\', '{',  '}',  '[',  ']',  ':',  ',', ';',
                                         '=', '%',  'u',  ' ', 0x80, 0x81, 0xA1, 0xFE, 0xFF, 0x7F, 0x40, '0', '9'};

void mutate(std::vector<std::uint8_t>& data, const std::vector<std::vector<std::uint8_t>>& seeds,
            std::mt19937_64& rng) {
  auto pick = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int steps = 1 + static_cast<int>(rng() % 8);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!data.empty()) data[pick(data.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // a random byte
        if (!data.empty()) data[pick(data.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // insert an interesting byte
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)),
                    kInteresting[pick(sizeof kInteresting)]);
        break;
      case 3:  // erase a run
        if (!data.empty()) {
          const std::size_t at = pick(data.size());
          const std::size_t n = 1 + pick(std::min<std::size_t>(16, data.size() - at));
          data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 4:  // repeat a run
        if (!data.empty()) {
          const std::size_t at = pick(data.size());
          const std::size_t n = 1 + pick(std::min<std::size_t>(64, data.size() - at));
          const std::vector<std::uint8_t> run(data.begin() + static_cast<std::ptrdiff_t>(at),
                                              data.begin() + static_cast<std::ptrdiff_t>(at + n));
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)), run.begin(), run.end());
        }
        break;
      case 5: {  // splice in a piece of another seed
        const auto& other = seeds[pick(seeds.size())];
        if (!other.empty()) {
          const std::size_t at = pick(other.size());
          const std::size_t n = 1 + pick(other.size() - at);
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(pick(data.size() + 1)),
                      other.begin() + static_cast<std::ptrdiff_t>(at),
                      other.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      }
      default:  // cut the end off
        if (!data.empty()) data.resize(pick(data.size()));
        break;
    }
  }
  if (data.size() > kMaxLen) data.resize(kMaxLen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [SECONDS] [SEED]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  g_seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;

  std::vector<std::vector<std::uint8_t>> seeds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (error || seeds.empty()) {
    std::fprintf(stderr, "replay: no seed inputs in %s\n", argv[1]);
    return 2;
  }

  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE}) std::signal(sig, on_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current);

  for (const auto& seed : seeds) run(seed);
  run({});

  std::mt19937_64 rng(g_seed);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::uint8_t> input;
  while (std::chrono::steady_clock::now() < stop) {
    for (int i = 0; i < 64; ++i) {
      // Half the time the last input is mutated further, to get farther from the seeds.
      if (input.empty() || rng() % 2 == 0) input = seeds[rng() % seeds.size()];
      mutate(input, seeds, rng);
      run(input);
    }
  }
  std::printf("replay: %zu seeds and %llu inputs in all, seed %llu, no failure\n", seeds.size(),
              static_cast<unsigned long long>(g_count), static_cast<unsigned long long>(g_seed));
  return 0;
}
