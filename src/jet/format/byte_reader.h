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

  // The commonest reads are inline: rows, slots and headers read a few words each.
  Result<std::uint8_t> U8(std::size_t offset) const {
    if (!Inside(offset, 1)) {
      return OutOfRange(offset, 1);
    }
    return static_cast<std::uint8_t>(bytes_[offset]);
  }
  Result<std::uint16_t> U16(std::size_t offset) const {
    if (!Inside(offset, 2)) {
      return OutOfRange(offset, 2);
    }
    return static_cast<std::uint16_t>(static_cast<unsigned>(bytes_[offset]) |
                                      (static_cast<unsigned>(bytes_[offset + 1]) << 8));
  }
  Result<std::uint32_t> U24(std::size_t offset) const;
  Result<std::uint32_t> U32(std::size_t offset) const {
    if (!Inside(offset, 4)) {
      return OutOfRange(offset, 4);
    }
    return static_cast<std::uint32_t>(bytes_[offset]) |
           (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
  }
  Result<std::uint64_t> U64(std::size_t offset) const;
  Result<std::int16_t> I16(std::size_t offset) const;
  Result<std::int32_t> I32(std::size_t offset) const;
  Result<std::int64_t> I64(std::size_t offset) const;
  Result<float> F32(std::size_t offset) const;
  Result<double> F64(std::size_t offset) const;
  // The `size` bytes at `offset`.
  Result<std::span<const std::byte>> Bytes(std::size_t offset, std::size_t size) const {
    if (!Inside(offset, size)) {
      return OutOfRange(offset, size);
    }
    return bytes_.subspan(offset, size);
  }
  // A reader over the `size` bytes at `offset`, with the same origin.
  Result<ByteReader> Sub(std::size_t offset, std::size_t size) const;

  // Succeeds when [offset, offset + size) lies inside the span.
  Status Need(std::size_t offset, std::size_t size) const {
    if (!Inside(offset, size)) {
      return OutOfRange(offset, size);
    }
    return Status::Ok();
  }

 private:
  bool Inside(std::size_t offset, std::size_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // The failure of a read of `size` bytes at `offset` that leaves the span.
  Failure OutOfRange(std::size_t offset, std::size_t size) const;

  std::span<const std::byte> bytes_;
  Where where_;
};

// Unchecked little-endian decoding for callers that have already checked the
// range through ByteReader::Need (hot loops over bitmaps), or hold a span of
// the size they read (the write-ahead log's frames).
inline std::uint16_t LoadU16(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(bytes[offset]) |
                                    (static_cast<unsigned>(bytes[offset + 1]) << 8));
}
inline std::uint32_t LoadU32(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}
inline std::uint64_t LoadU64(std::span<const std::byte> bytes, std::size_t offset) {
  return LoadU32(bytes, offset) | (static_cast<std::uint64_t>(LoadU32(bytes, offset + 4)) << 32);
}

}  // namespace tarnlow::jet
