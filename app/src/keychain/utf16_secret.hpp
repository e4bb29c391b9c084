#pragma once
// UTF-8 <-> UTF-16LE conversion for secret values: every buffer is sized exactly once,
// so no reallocation leaves a stray copy of the secret behind.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "keychain/credential_manager.hpp"

namespace vt::keychain {

// UTF-16 code units of a UTF-8 text (two for a character outside the BMP), or none when
// the text is not valid UTF-8.
std::optional<std::size_t> utf16_code_units(std::string_view utf8);

// Writes valid UTF-8 of `units` code units (from utf16_code_units) as UTF-16LE into out.
void utf8_to_utf16le(std::string_view utf8, std::size_t units, SecretBytes& out);

// Decodes UTF-16LE bytes; none when the byte count is odd or a surrogate is unpaired.
std::optional<std::string> utf16le_to_utf8(const SecretBytes& bytes);

}  // namespace vt::keychain
