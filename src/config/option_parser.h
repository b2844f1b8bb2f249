// The option parser: one option, as a key and an optional value, applied to the Options record
// through the option table. Used for the options file and for the command line alike.
#pragma once

#include <cstdint>
#include <string_view>

// Decimal text to an unsigned 32-bit number: leading white space, one optional sign, then the
// digits up to the first other character, wrapping modulo 2^32. False when no digit was read.
bool parse_unsigned(std::wstring_view text, std::uint32_t& number);
// "0"/"NO" to false and "1"/"YES" to true, ignoring ASCII case; false for anything else.
bool parse_boolean(std::wstring_view text, bool& flag);

// Applies the option `name` (the key as written, without "--") with `value` (empty = absent) to
// `options`. On failure prints one error naming the option or value, changes no field and
// answers false.
bool parse_option(std::wstring_view name, std::wstring_view value);
