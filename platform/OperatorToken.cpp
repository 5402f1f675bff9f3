/*
 * Loads or creates the operator token file, and checks presented Authorization headers against it.
 * loadOrCreate first tries read. Only an open failing with ENOENT leads to create, and only a
 * create failing with EEXIST leads to one more read; each step reports its errno through an out
 * parameter. Helpers loop over getrandom, write and read until done, and a small descriptor owner
 * closes each opened file on every return. authorizes splits the header, compares the scheme
 * case-insensitively, and compares the token in a time that does not depend on where bytes differ.
 */
#include "platform/OperatorToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor::operator_token {

namespace {

// Space, tab, CR and LF, so a trailing newline in the file or in the header is ignored.
constexpr std::string_view kBlanks = " \t\r\n";

// Returns an empty view for all-blank text such as "  \n"; otherwise the span from the first to
// the last non-blank.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string errnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Owns one descriptor. Copies are deleted so it is closed exactly once, and a negative value from
// a failed open is never closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// getrandom may fill fewer bytes than asked, so it is called until length bytes are in. EINTR
// retries; any other failure returns false.
bool randomBytes(unsigned char* out, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::getrandom(out + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Same loop for write: a short write continues from where it stopped.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// O_EXCL and O_NOFOLLOW: never through a link, never over a file another
// process made meanwhile. EEXIST is handed back so the caller reads it.
Loaded create(const std::string& path, int& error) {
  // Each byte becomes two hex digits, high nibble first, so 32 bytes give a 64-character token.
  unsigned char bytes[kRandomBytes];
  if (!randomBytes(bytes, sizeof bytes)) return {{}, errnoText("getrandom", errno)};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  // The raw bytes are wiped from the stack once the hex copy exists.
  std::memset(bytes, 0, sizeof bytes);
  const Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // error carries errno out, so loadOrCreate can tell EEXIST from other failures.
    error = errno;
    return {{}, errnoText("cannot create it", errno)};
  }
  // fsync makes the token reach storage before it is handed out.
  if (!writeAll(fd.get(), token + "\n") || ::fsync(fd.get()) != 0) {
    const int failed = errno;
    ::unlink(path.c_str());  // a partial token would be refused at every later start
    return {{}, errnoText("cannot write it", failed)};
  }
  return {std::move(token), {}};
}

// O_NONBLOCK: a FIFO planted under the name must not hang the start.
Loaded read(const std::string& path, int& error) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only an open failure sets error. Later refusals leave it at 0, so loadOrCreate returns them
    // instead of creating a file.
    error = errno;
    // With O_NOFOLLOW, opening a link fails with ELOOP, which is reported in its own words.
    if (errno == ELOOP) return {{}, "it is a symbolic link"};
    return {{}, errnoText("cannot open it", errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {{}, errnoText("cannot stat it", errno)};
  if (!S_ISREG(st.st_mode)) return {{}, "it is not a regular file"};
  if (st.st_uid != ::geteuid()) return {{}, "it is not owned by the agent's user"};
  if (st.st_mode & (S_IRWXG | S_IRWXO)) return {{}, "its group or others have permissions on it (chmod 600)"};
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) return {{}, "it is larger than 4096 bytes"};
  // One byte over the limit lets the loop notice a file that grew after fstat.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, errnoText("cannot read it", errno)};
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > kMaxFileBytes) return {{}, "it is larger than 4096 bytes"};
  }
  text.resize(have);
  const std::string_view token = trimmed(text);
  if (token.size() < kMinLength) return {{}, "it holds fewer than 32 characters"};
  return {std::string(token), {}};
}

// Never stops at the first difference; differing lengths cost the same
// as differing bytes.
bool sameToken(std::string_view presented, std::string_view expected) {
  // An empty expected token never matches, so a missing token authorizes nothing; this also keeps
  // the modulo below from dividing by zero.
  if (expected.empty()) return false;
  // A length mismatch seeds a difference, and the loop still runs over every presented byte,
  // indexing expected modulo its size to stay in range. For example, a 3-byte presentation against
  // a 64-byte token compares three bytes and fails on the seed.
  unsigned difference = presented.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < presented.size(); ++i)
    difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  return difference == 0;
}

// ASCII case-insensitive, so "bearer" and "BEARER" match "Bearer".
bool sameSchemeName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// "conf" and "conf/" both give "conf/operator.token".
std::string pathFor(const std::string& configDir) {
  if (configDir.empty()) return kFileName;
  if (configDir.back() == '/') return configDir + kFileName;
  return configDir + "/" + kFileName;
}

Loaded loadOrCreate(const std::string& path) {
  int error = 0;
  Loaded loaded = read(path, error);
  // Any outcome but a missing file is final, a refusal included.
  if (error != ENOENT) return loaded;
  error = 0;
  loaded = create(path, error);
  if (error != EEXIST) return loaded;
  return read(path, error);  // another process made it between the two calls
}

bool authorizes(const std::vector<std::string>& authorizationValues, const std::string& token) {
  // Zero or several Authorization values are refused outright.
  if (authorizationValues.size() != 1) return false;
  const std::string_view value = authorizationValues.front();
  const auto space = value.find(' ');
  // The scheme ends at the first space, and a header without one is refused.
  if (space == std::string_view::npos || !sameSchemeName(value.substr(0, space), "Bearer")) return false;
  // Blanks are trimmed after the scheme, so extra spaces between scheme and token are accepted.
  const std::string_view presented = trimmed(value.substr(space + 1));
  return sameToken(presented, token);
}

}  // namespace zor::operator_token
