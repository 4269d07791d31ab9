// Base64 (the alphabet "A-Za-z0-9+/" with '=' padding), as LDIF writes the
// values that it cannot hold as text.
//
// Nothing here fails but for want of memory: a text that is not base64 gives
// no value. Nothing touches a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Appends the base64 of `bytes` (padded to a multiple of 4 characters) to `out`.
void base64_encode(std::string_view bytes, std::string& out);

// Decodes `text` into `out`, which has room for text.size() / 4 * 3 bytes and
// may be text.data() itself (the bytes are decoded in place, front to back).
// Returns the number of bytes decoded; none for a text that is not the
// canonical form base64_encode() writes: a length not a multiple of 4, a byte
// outside the alphabet, '=' anywhere but in the last two places, or bits left
// over that are not zero. On none, `out` holds an unknown part of the bytes.
std::optional<std::size_t> base64_decode(std::string_view text, char* out);

}  // namespace quillet
