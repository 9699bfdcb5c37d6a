// UTF-8 helpers for the device strings, which the program keeps narrow.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bridge {

// hidapi hands strings over as wchar_t (UTF-32 on Linux). Values that are no
// Unicode scalar become U+FFFD.
std::string wideToUtf8(std::wstring_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 sequence.
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes);

} // namespace bridge
