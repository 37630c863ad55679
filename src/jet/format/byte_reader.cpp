/*
 * Decodes numbers of up to eight bytes and cuts sub-readers, for the reads that the header does
 * not define inline. Each read checks its range through Need before it touches a byte, and a range
 * that leaves the span comes back as the failure built by OutOfRange. Bytes are put together by
 * shifts, so alignment and the host's byte order play no part.
 */
#include "jet/format/byte_reader.h"

#include <bit>
#include <cstring>

namespace tarnlow::jet {
namespace {

// Gathers the bytes in an unsigned integer of T's size and then reinterprets the bits, so signs
// and floats survive exactly: FE FF read as int16_t gives 0xFFFE, which is -2.
template <typename T>
Result<T> LoadLittleEndian(const ByteReader& reader, std::size_t offset) {
  Status need = reader.Need(offset, sizeof(T));
  if (!need.ok()) {
    return std::move(need).failure();
  }
  using U = std::conditional_t<
      sizeof(T) == 8, std::uint64_t,
      std::conditional_t<sizeof(T) == 4, std::uint32_t,
                         std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
  U value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Widening comes before the shift, because shifting a std::byte yields a std::byte and would
    // drop the bits.
    value = static_cast<U>(value | (static_cast<U>(reader.bytes()[offset + i]) << (8 * i)));
  }
  return std::bit_cast<T>(value);
}

}  // namespace

Failure ByteReader::OutOfRange(std::size_t offset, std::size_t size) const {
  return Corrupt(where_, "чтение " + std::to_string(size) + " байт по смещению " +
                             std::to_string(offset) + " выходит за пределы блока из " +
                             std::to_string(bytes_.size()) + " байт");
}

// The top byte of the result is zero: 01 02 03 gives 0x030201.
Result<std::uint32_t> ByteReader::U24(std::size_t offset) const {
  JET_RETURN_IF_ERROR(Need(offset, 3));
  return static_cast<std::uint32_t>(bytes_[offset]) |
         (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16);
}
Result<std::uint64_t> ByteReader::U64(std::size_t offset) const {
  return LoadLittleEndian<std::uint64_t>(*this, offset);
}
Result<std::int16_t> ByteReader::I16(std::size_t offset) const {
  return LoadLittleEndian<std::int16_t>(*this, offset);
}
Result<std::int32_t> ByteReader::I32(std::size_t offset) const {
  return LoadLittleEndian<std::int32_t>(*this, offset);
}
Result<std::int64_t> ByteReader::I64(std::size_t offset) const {
  return LoadLittleEndian<std::int64_t>(*this, offset);
}
Result<float> ByteReader::F32(std::size_t offset) const {
  return LoadLittleEndian<float>(*this, offset);
}
Result<double> ByteReader::F64(std::size_t offset) const {
  return LoadLittleEndian<double>(*this, offset);
}

// Offsets in the new reader start at 0 again, so its failures report offsets within the sub-span,
// not the page.
Result<ByteReader> ByteReader::Sub(std::size_t offset, std::size_t size) const {
  JET_RETURN_IF_ERROR(Need(offset, size));
  return ByteReader(bytes_.subspan(offset, size), where_);
}

}  // namespace tarnlow::jet
