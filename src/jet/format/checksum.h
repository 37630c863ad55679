// A fast 64-bit checksum over bytes, for the write-ahead log's frames and its
// record of the pages it was written over. Not cryptographic: it tells torn,
// stale and foreign bytes from the ones written, as a CRC would, at the speed
// of memory (eight bytes a step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarnlow::jet {

inline constexpr std::uint64_t kChecksumSeed = 0x9E3779B97F4A7C15ull;

namespace detail {
inline std::uint64_t ChecksumStep(std::uint64_t h, std::uint64_t word) {
  constexpr std::uint64_t kMul1 = 0xFF51AFD7ED558CCDull;
  constexpr std::uint64_t kMul2 = 0xC4CEB9FE1A85EC53ull;
  h ^= word * kMul2;
  return ((h << 29) | (h >> 35)) * kMul1;
}
}  // namespace detail

// Continues `seed` over `bytes`; Checksum(Checksum(s, a), b) differs from
// Checksum(s, b + a), so a chain of frames checks their order too. Four
// lanes over 32-byte blocks, so that the multiplications overlap.
inline std::uint64_t Checksum(std::uint64_t seed, std::span<const std::byte> bytes) {
  constexpr std::uint64_t kMul1 = 0xFF51AFD7ED558CCDull;
  constexpr std::uint64_t kMul2 = 0xC4CEB9FE1A85EC53ull;
  // The lanes are variables of their own, not an array: the compiler keeps
  // them in registers and the four steps side by side.
  std::uint64_t lane0 = seed ^ (bytes.size() * kMul1);
  std::uint64_t lane1 = seed + kMul2;
  std::uint64_t lane2 = seed ^ kMul1;
  std::uint64_t lane3 = seed - kMul2;
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + i, 32);
    lane0 = detail::ChecksumStep(lane0, words[0]);
    lane1 = detail::ChecksumStep(lane1, words[1]);
    lane2 = detail::ChecksumStep(lane2, words[2]);
    lane3 = detail::ChecksumStep(lane3, words[3]);
  }
  std::uint64_t h = lane0;
  h = detail::ChecksumStep(h, lane1);
  h = detail::ChecksumStep(h, lane2);
  h = detail::ChecksumStep(h, lane3);
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = detail::ChecksumStep(h, word);
  }
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < bytes.size(); ++k) {
    tail |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
  }
  h ^= tail * kMul2;
  h ^= h >> 33;
  h *= kMul1;
  h ^= h >> 33;
  h *= kMul2;
  h ^= h >> 33;
  return h;
}

}  // namespace tarnlow::jet
