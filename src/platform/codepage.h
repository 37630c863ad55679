// Text conversions that every platform needs: UTF-8 <-> UTF-16 and the
// single-byte Windows code pages that the registry stand-in speaks. Portable;
// no system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlow::platform {

// Appends the UTF-8 form of code point `c`.
void AppendUtf8(std::string& out, char32_t c);

// Decodes UTF-8; ill-formed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Encodes UTF-16; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Whether a Windows single-byte code page is supported here (1251, 1252).
bool IsSupportedCodePage(int code_page);

// REQUIRES: IsSupportedCodePage(code_page).
std::u16string DecodeCodePage(int code_page, std::string_view bytes);
// Characters that the code page lacks become `replacement` when it is given,
// otherwise the conversion fails.
std::optional<std::string> EncodeCodePage(int code_page, std::u16string_view text,
                                          std::optional<char> replacement = std::nullopt);

}  // namespace tarnlow::platform
