// The writing twin of ByteReader: bounds-checked little-endian stores into a
// span. A store past the end does nothing and marks the writer failed, so a
// run of stores is checked once, at the end, through status().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "jet/format/errors.h"

namespace tarnlow::jet {

class ByteWriter {
 public:
  // `where` names the target in failures; its strings must outlive the writer.
  ByteWriter(std::span<std::byte> bytes, Where where) : bytes_(bytes), where_(where) {}

  std::size_t size() const { return bytes_.size(); }

  void U8(std::size_t offset, std::uint8_t v) { Put(offset, v, 1); }
  void U16(std::size_t offset, std::uint16_t v) { Put(offset, v, 2); }
  void U24(std::size_t offset, std::uint32_t v) { Put(offset, v, 3); }
  void U32(std::size_t offset, std::uint32_t v) { Put(offset, v, 4); }
  void U64(std::size_t offset, std::uint64_t v) { Put(offset, v, 8); }
  void I16(std::size_t offset, std::int16_t v) { U16(offset, static_cast<std::uint16_t>(v)); }
  void I32(std::size_t offset, std::int32_t v) { U32(offset, static_cast<std::uint32_t>(v)); }
  void I64(std::size_t offset, std::int64_t v) { U64(offset, static_cast<std::uint64_t>(v)); }
  void F32(std::size_t offset, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    U32(offset, bits);
  }
  void F64(std::size_t offset, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    U64(offset, bits);
  }
  void Bytes(std::size_t offset, std::span<const std::byte> data) {
    if (!Fits(offset, data.size())) {
      return;
    }
    if (!data.empty()) {
      std::memcpy(bytes_.data() + offset, data.data(), data.size());
    }
  }
  void Fill(std::size_t offset, std::size_t count, std::byte value) {
    if (!Fits(offset, count)) {
      return;
    }
    std::memset(bytes_.data() + offset, static_cast<int>(value), count);
  }

  // Success, or a Corruption failure naming the first store that did not fit.
  Status status() const {
    if (failed_at_ == kNoFailure) {
      return Status::Ok();
    }
    return Corrupt(where_, "запись за пределы области (смещение " + std::to_string(failed_at_) +
                               ", размер " + std::to_string(bytes_.size()) + ")");
  }

 private:
  static constexpr std::size_t kNoFailure = static_cast<std::size_t>(-1);

  bool Fits(std::size_t offset, std::size_t count) {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      if (failed_at_ == kNoFailure) {
        failed_at_ = offset;
      }
      return false;
    }
    return true;
  }
  void Put(std::size_t offset, std::uint64_t v, std::size_t count) {
    if (!Fits(offset, count)) {
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      bytes_[offset + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFFu);
    }
  }

  std::span<std::byte> bytes_;
  Where where_;
  std::size_t failed_at_ = kNoFailure;
};

// Unchecked little-endian encoding, the counterpart of LoadU16/LoadU32/
// LoadU64 (byte_reader.h), for callers that made room for what they store
// (the write-ahead log's frames, index pages laid out whole).
inline void StoreU16(std::span<std::byte> bytes, std::size_t offset, std::uint16_t v) {
  bytes[offset] = static_cast<std::byte>(v);
  bytes[offset + 1] = static_cast<std::byte>(v >> 8);
}
inline void StoreU32(std::span<std::byte> bytes, std::size_t offset, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) {
    bytes[offset + k] = static_cast<std::byte>(v >> (8 * k));
  }
}
inline void StoreU64(std::span<std::byte> bytes, std::size_t offset, std::uint64_t v) {
  StoreU32(bytes, offset, static_cast<std::uint32_t>(v));
  StoreU32(bytes, offset + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace tarnlow::jet
