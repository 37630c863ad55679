// The one way the engine reads bytes: a bounds-checked little-endian reader
// over a span. A read past the end is a Corruption failure that names the file,
// table and page the span came from, never a crash and never a made-up value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "jet/format/errors.h"

namespace tarnlow::jet {

class ByteReader {
 public:
  // `where` names the origin in failures; its strings must outlive the reader.
  ByteReader(std::span<const std::byte> bytes, Where where) : bytes_(bytes), where_(where) {}

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::byte> bytes() const { return bytes_; }
  const Where& where() const { return where_; }

  Result<std::uint8_t> U8(std::size_t offset) const;
  Result<std::uint16_t> U16(std::size_t offset) const;
  Result<std::uint32_t> U24(std::size_t offset) const;
  Result<std::uint32_t> U32(std::size_t offset) const;
  Result<std::uint64_t> U64(std::size_t offset) const;
  Result<std::int16_t> I16(std::size_t offset) const;
  Result<std::int32_t> I32(std::size_t offset) const;
  Result<std::int64_t> I64(std::size_t offset) const;
  Result<float> F32(std::size_t offset) const;
  Result<double> F64(std::size_t offset) const;
  // The `size` bytes at `offset`.
  Result<std::span<const std::byte>> Bytes(std::size_t offset, std::size_t size) const;
  // A reader over the `size` bytes at `offset`, with the same origin.
  Result<ByteReader> Sub(std::size_t offset, std::size_t size) const;

  // Succeeds when [offset, offset + size) lies inside the span.
  Status Need(std::size_t offset, std::size_t size) const;

 private:
  std::span<const std::byte> bytes_;
  Where where_;
};

// Unchecked little-endian decoding for callers that have already checked the
// range through ByteReader::Need (hot loops over bitmaps).
inline std::uint32_t LoadU32(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace tarnlow::jet
