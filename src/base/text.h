// Text conversions shared by every subsystem: UTF-8 and UTF-16LE decoding, UTF-8 encoding,
// and the character classes used for trimming and quoting, identical on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A byte that is not part of valid UTF-8 (always 0x80..0xFF) is decoded as the lone surrogate
// U+DC00 + byte (U+DC80..U+DCFF) and encoded back to that same byte, so that file names and
// arguments with such bytes survive a round trip unchanged.
constexpr char32_t ESCAPED_BYTE_BASE = 0xDC00;

// The length of the UTF-8 sequence that `lead` starts (2 to 4); 0 for a byte that starts none
// (ASCII, a continuation byte, or a lead that valid UTF-8 never uses).
std::size_t utf8_sequence_length(unsigned char lead);
// Appends the decoded text of `bytes` (UTF-8) to `out`.
void append_utf8_decoded(std::wstring& out, std::string_view bytes);
std::wstring from_utf8(std::string_view bytes);

// UTF-8 bytes of a wide string. A character outside the Basic Multilingual Plane becomes one
// 4-byte sequence (a surrogate pair on 16-bit wchar_t is combined); an escaped byte
// (U+DC80..U+DCFF) becomes the original byte; any other lone surrogate is written in the
// 3-byte form.
std::string to_utf8(std::wstring_view text);
void append_utf8(std::string& out, std::wstring_view text);

// Appends the decoded text of `bytes` (UTF-16 little-endian, an even count) to `out`.
// On a 32-bit wchar_t surrogate pairs are combined; lone surrogates are kept as they are.
void append_utf16le_decoded(std::wstring& out, std::string_view bytes);

// White space and control characters as the wide character classification of the C library
// sees them in the "C" locale on Windows, fixed here so both platforms agree.
bool is_wide_space(wchar_t c);
bool is_wide_control(wchar_t c);
bool contains_wide_space(std::wstring_view text);

// Removes leading and trailing white-space and control characters.
std::wstring_view trim_view(std::wstring_view text);

// Compares two strings, folding the ASCII letters only.
bool equals_ignoring_ascii_case(std::wstring_view a, std::wstring_view b);
