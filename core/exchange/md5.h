#pragma once
// MD5, which ENEX files use to tie a note's media to its resources. Not for anything secret.
#include <string>
#include <string_view>

namespace vd::exchange {

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(std::string_view bytes);

}  // namespace vd::exchange
