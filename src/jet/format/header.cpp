/*
 * Decodes and checks page 0 of a database file. DecodeHeader and CheckPassword each work on an
 * unmasked copy, so the caller's page stays as it was read. DecodeHeader settles what kind of file
 * it is before it reads any other field, and reports only whether a password exists. CheckPassword
 * recovers the stored password, which is hidden under a second mask made from the creation date,
 * and compares it with the given one.
 */
#include "jet/format/header.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "jet/format/byte_reader.h"
#include "jet/format/errors.h"
#include "jet/format/rc4.h"
#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

// The unmasked copy of page 0's first bytes (the fields all lie in there).
std::vector<std::byte> Unmasked(std::span<const std::byte> page0) {
  std::vector<std::byte> copy(page0.begin(), page0.end());
  ToggleHeaderMask(copy);
  return copy;
}

// The stored password after its date mask is removed, as UCS-2 (trailing
// NULs dropped). Empty when the file has no password.
Result<std::string> StoredPassword(const ByteReader& header) {
  // Both fields must come from the unmasked header, since the date supplies the key for the
  // password.
  JET_ASSIGN_OR_RETURN(auto stored, header.Bytes(kHeaderPasswordOffset, kHeaderPasswordSize));
  JET_ASSIGN_OR_RETURN(const double created, header.F64(kHeaderCreationDateOffset));
  // The mask is the creation date's whole days as a 32-bit integer, repeated.
  std::uint32_t mask = 0;
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so such a date
  // leaves the mask at 0 and the stored bytes unchanged.
  if (std::isfinite(created) && created > -2147483648.0 && created < 2147483648.0) {
    // A date of 36526.5 gives 36526, or 0x8EAE, so the repeating mask bytes are AE 8E 00 00.
    mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(created)));
  }
  std::string ucs2(kHeaderPasswordSize, '\0');
  for (std::size_t i = 0; i < kHeaderPasswordSize; ++i) {
    const auto mask_byte = static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
    ucs2[i] = static_cast<char>(static_cast<std::uint8_t>(stored[i]) ^ mask_byte);
  }
  // NULs go in pairs, since one zero byte is the normal high half of a Latin character. A field of
  // NULs alone shrinks to empty, which means no password.
  while (ucs2.size() >= 2 && ucs2[ucs2.size() - 1] == '\0' && ucs2[ucs2.size() - 2] == '\0') {
    ucs2.resize(ucs2.size() - 2);
  }
  // A password ends at its first NUL character.
  for (std::size_t i = 0; i + 1 < ucs2.size(); i += 2) {
    // Stepping by two keeps the test on character boundaries; whatever follows the first NUL
    // character is dropped.
    if (ucs2[i] == '\0' && ucs2[i + 1] == '\0') {
      ucs2.resize(i);
      break;
    }
  }
  return ucs2;
}

}  // namespace

// RC4 XORs a key stream over the bytes, so the same call masks and unmasks. A page too short to
// hold the whole masked area is left untouched.
void ToggleHeaderMask(std::span<std::byte> page0) {
  if (page0.size() < kHeaderMaskedOffset + kHeaderMaskedSize) {
    return;
  }
  Rc4Apply(kHeaderMaskKey, page0.subspan(kHeaderMaskedOffset, kHeaderMaskedSize));
}

// Ok here does not prove a Jet 4 file: a prefix that is too short or has a foreign magic also
// passes, and the caller must check the magic itself, as DecodeHeader does.
Status CheckFormatVersion(std::span<const std::byte> prefix, std::string_view file) {
  const ByteReader header(prefix, Where{file, {}, 0});
  auto type = header.U8(0);
  auto magic = header.Bytes(kHeaderMagicOffset, kJetMagic.size());
  auto version = header.U32(kHeaderVersionOffset);
  if (!type.ok() || *type != 0 || !magic.ok() || !version.ok()) {
    return Status::Ok();  // no Jet header at all: the caller says what it is
  }
  const std::string_view magic_text(reinterpret_cast<const char*>(magic->data()), magic->size());
  // Tested before the Jet magic, or an ACE file would leave through the Ok below without its own
  // message.
  if (magic_text == kAceMagic) {
    return Failure{kErrorUnsupportedVersion,
                   "Файл «" + std::string(file) +
                       "» записан в формате ACE (Access 2007 и новее, .accdb); поддерживается "
                       "только формат Jet 4 (Access 2000–2003, .mdb)"};
  }
  if (magic_text != kJetMagic) {
    return Status::Ok();
  }
  if (*version == kVersionJet3) {
    return Failure{kErrorUnsupportedVersion,
                   "Файл «" + std::string(file) +
                       "» записан в формате Jet 3 (Access 97); поддерживается только формат "
                       "Jet 4 (Access 2000–2003)"};
  }
  if (*version != kVersionJet4) {
    return Failure{kErrorUnsupportedVersion,
                   "Файл «" + std::string(file) + "» записан в неподдерживаемой версии формата (" +
                       std::to_string(*version) + "); поддерживается только Jet 4"};
  }
  return Status::Ok();
}

Result<DatabaseHeader> DecodeHeader(std::span<const std::byte> page0, std::string_view file) {
  const std::vector<std::byte> plain = Unmasked(page0);
  const ByteReader header(plain, Where{file, {}, 0});
  const std::string not_jet =
      "Файл «" + std::string(file) + "» не является базой данных Microsoft Access (Jet)";
  // An empty page fails here as corrupt, while one that ends before the magic is reported as not a
  // Jet file.
  JET_ASSIGN_OR_RETURN(const std::uint8_t type, header.U8(0));
  auto magic = header.Bytes(kHeaderMagicOffset, kJetMagic.size());
  if (type != 0 || !magic.ok()) {
    return Failure{kErrorNotJetFile, not_jet};
  }
  // Runs before the magic test below, so that an ACE file is named as an unsupported version and
  // not as a foreign file.
  JET_RETURN_IF_ERROR(CheckFormatVersion(plain, file));
  const std::string_view magic_text(reinterpret_cast<const char*>(magic->data()), magic->size());
  if (magic_text != kJetMagic) {
    return Failure{kErrorNotJetFile, not_jet};
  }
  JET_ASSIGN_OR_RETURN(const std::uint32_t version, header.U32(kHeaderVersionOffset));
  DatabaseHeader out;
  out.version = version;
  out.page_size = kJet4PageSize;
  JET_ASSIGN_OR_RETURN(out.code_page, header.U16(kHeaderCodePageOffset));
  JET_ASSIGN_OR_RETURN(out.database_key, header.U32(kHeaderDatabaseKeyOffset));
  JET_ASSIGN_OR_RETURN(out.sort_order.id, header.U16(kHeaderSortOrderOffset));
  JET_ASSIGN_OR_RETURN(out.sort_order.version, header.U8(kHeaderSortVersionOffset));
  JET_ASSIGN_OR_RETURN(out.creation_date, header.F64(kHeaderCreationDateOffset));
  JET_ASSIGN_OR_RETURN(const std::string password, StoredPassword(header));
  out.has_password = !password.empty();
  return out;
}

// Does not look at the magic or version, so the page should have passed DecodeHeader first.
Status CheckPassword(std::span<const std::byte> page0, std::string_view password,
                     std::string_view file) {
  const std::vector<std::byte> plain = Unmasked(page0);
  const ByteReader header(plain, Where{file, {}, 0});
  JET_ASSIGN_OR_RETURN(const std::string stored, StoredPassword(header));
  // A file without a password accepts whatever was given.
  if (stored.empty()) {
    return Status::Ok();
  }
  // Both sides are compared as UCS-2 bytes, so letter case counts.
  std::string given = Utf8ToUcs2(password);
  if (given.size() > kHeaderPasswordSize) {
    given.resize(kHeaderPasswordSize);  // Jet keeps at most 20 characters
  }
  if (given != stored) {
    return Failure{kErrorWrongPassword, "Неверный пароль базы данных «" + std::string(file) + "»"};
  }
  return Status::Ok();
}

}  // namespace tarnlow::jet
