/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and compares them as hexadecimal text.
 * A digest starts in the constructor, takes its bytes through update and ends with finish;
 * sha256_file runs that sequence over a whole file, one block at a time. A null context is the one
 * sign that hashing could not start, and update and finish both test for it.
 */
#include "download/sha256.h"
#include "platform/process.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "download/download_file.h"
#include "util/os_error.h"

namespace zaltrin::download {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

struct Sha256::Context {
  DigestContext evp{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // Dropping the context after a failed start leaves one state to test, whether allocation or
  // initialisation failed.
  if (context_->evp && EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) != 1)
    context_->evp.reset();
}

bool Sha256::available() const {
  return context_->evp != nullptr;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
  if (!available()) return;
  EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  if (!available()) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->evp.get(), value.data(), &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0xa7 becomes "a7".
    text += HEX[value[i] >> 4];
    text += HEX[value[i] & 0x0f];
  }
  return text;
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  platform::UniqueFd closer(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  Sha256 digest;
  // Without this test the empty text from finish would be returned as a successful digest.
  if (!digest.available()) return std::unexpected(std::string("SHA-256 is not available"));
  std::array<char, DOWNLOAD_BLOCK_BYTES> block{};
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(util::os_error_text(errno));
    }
    if (got == 0) break;
    digest.update(std::span<const char>(block.data(), static_cast<size_t>(got)));
  }
  return digest.finish();
}

bool digest_matches(std::string_view computed, std::string_view expected) {
  // The fixed length keeps two empty texts from matching and lets one index serve both.
  if (computed.size() != 64 || expected.size() != computed.size()) return false;
  for (size_t i = 0; i < computed.size(); ++i) {
    if (lower_ascii(computed[i]) != lower_ascii(expected[i])) return false;
  }
  return true;
}

}  // namespace zaltrin::download
