// RC4, which Jet uses to mask the header and, with the database key, to encode
// pages. A masking scheme, not security.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnlow::jet {

// XORs `data` in place with the RC4 keystream of the 4-byte little-endian key.
void Rc4Apply(std::uint32_t key, std::span<std::byte> data);

}  // namespace tarnlow::jet
