// The one place tests get an agent's operator token: the file the agent
// keeps in its configuration folder, blanks trimmed.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zor::test {

inline std::string operatorToken(const std::filesystem::path& configDir) {
  std::ifstream in(configDir / "operator.token", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  const auto first = token.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return token.substr(first, token.find_last_not_of(" \t\r\n") - first + 1);
}

// The header value that opens every route but health.
inline std::string operatorAuthorization(const std::filesystem::path& configDir) {
  return "Bearer " + operatorToken(configDir);
}

}  // namespace zor::test
