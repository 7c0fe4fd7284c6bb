#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zaltrin::download {

// A SHA-256 digest fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when OpenSSL offers no SHA-256: updates are then ignored and finish gives "" (which matches
  // no digest).
  bool available() const;
  void update(std::span<const char> bytes);
  // 64 lowercase hexadecimal digits; the digest is used up.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The SHA-256 of the file's content as 64 lowercase hexadecimal digits, read in 64 KiB blocks; the
// operating system's error text when it cannot be opened or read. Logs nothing.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// Whether a computed digest matches a pinned one: 64 characters, equal ignoring ASCII letter case.
bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace zaltrin::download
