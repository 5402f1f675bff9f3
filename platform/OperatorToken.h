// The operator endpoint's access: the secret an operator shows as
// "Authorization: Bearer <token>", kept in operator.token in the
// configuration folder. No socket here, so tests call it directly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zor::operator_token {

constexpr const char* kFileName = "operator.token";
// A token made here: 32 bytes of the kernel's random source as 64 lowercase
// hex characters. One kept by the operator must hold at least 32 characters.
constexpr std::size_t kRandomBytes = 32;
constexpr std::size_t kMinLength = 32;
// A ceiling on what is read: no token needs more.
constexpr std::size_t kMaxFileBytes = 4096;

// The token file of the configuration folder (empty: the working directory).
std::string pathFor(const std::string& configDir);

struct Loaded {
  std::string token;   // empty when refused
  std::string reason;  // why it was refused; never holds the token
};

// Reads the token file, making it first (mode 0600) when it does not exist.
// An existing file is used only if it is a regular file, not a link, owned
// by the process's user, without group or other permission bits, and holds
// at least kMinLength characters once surrounding blanks are trimmed.
Loaded loadOrCreate(const std::string& path);

// True when the request carried exactly one Authorization value, with the
// scheme "Bearer" (any case) and exactly the token. The comparison's time
// depends only on the length presented, never on where it differs.
bool authorizes(const std::vector<std::string>& authorizationValues, const std::string& token);

}  // namespace zor::operator_token
