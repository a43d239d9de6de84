#pragma once
// Standard Base64 (RFC 4648 section 4: '+' and '/', '=' padding, no line breaks).
#include <optional>
#include <string>
#include <string_view>

namespace km::Base64 {

std::string encode(std::string_view bytes);
// Only the canonical form of some byte string: length a multiple of 4, nothing outside the
// alphabet, padding only at the end and unused bits zero. Anything else gives nullopt.
std::optional<std::string> decode(std::string_view text);

} // namespace km::Base64
