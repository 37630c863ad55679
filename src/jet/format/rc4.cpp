/*
 * Runs the RC4 key schedule and XORs the keystream into the caller's buffer. The state is rebuilt
 * on each call, so a second call with the same key restores the data, and a buffer must not be
 * split across calls.
 */
#include "jet/format/rc4.h"

#include <array>
#include <utility>

namespace tarnlow::jet {

void Rc4Apply(std::uint32_t key, std::span<std::byte> data) {
  constexpr std::size_t kKeySize = 4;
  std::array<std::uint8_t, kKeySize> key_bytes{};
  for (std::size_t i = 0; i < kKeySize; ++i) {
    // Lowest byte first: key 0x11223344 gives 44 33 22 11.
    key_bytes[i] = static_cast<std::uint8_t>(key >> (8 * i));
  }
  std::array<std::uint8_t, 256> state{};
  for (std::size_t i = 0; i < state.size(); ++i) {
    state[i] = static_cast<std::uint8_t>(i);
  }
  std::uint8_t j = 0;
  for (std::size_t i = 0; i < state.size(); ++i) {
    j = static_cast<std::uint8_t>(j + state[i] + key_bytes[i % kKeySize]);
    std::swap(state[i], state[j]);
  }
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  for (std::byte& byte : data) {
    a = static_cast<std::uint8_t>(a + 1);
    b = static_cast<std::uint8_t>(b + state[a]);
    std::swap(state[a], state[b]);
    byte ^= static_cast<std::byte>(state[static_cast<std::uint8_t>(state[a] + state[b])]);
  }
}

}  // namespace tarnlow::jet
