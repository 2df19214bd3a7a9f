#pragma once
// Password hashing with Argon2id (libargon2), in the usual encoded "$argon2id$..." form.
#include <optional>
#include <string>
#include <string_view>

namespace vd::server {

// Nothing when hashing fails (for example out of memory).
std::optional<std::string> hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, const std::string& encoded);
// Spends the time of one verification without an account, so a sign-in attempt for an unknown
// address takes as long as one with a wrong password.
void burnPasswordCheck(std::string_view password);

}  // namespace vd::server
