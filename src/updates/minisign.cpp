/*
 * Checks a message held in memory against a minisign signature and public key, using libsodium.
 * Key and signature arrive as base64 of the whole minisign file, are decoded into lines, and are
 * parsed into PublicKey and Signature. verify_minisign then compares key ids, verifies the
 * message, verifies the trusted comment and looks for the expected version in it. That order
 * matters: the version is read from the comment after the comment's own signature has been
 * verified. The first step that fails ends the check with its own SignatureFault.
 */
#include "updates/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace zaltrin::updates {
namespace {

constexpr size_t ALGORITHM_BYTES = 2;
constexpr size_t KEY_ID_BYTES = 8;
constexpr size_t KEY_LINE_BYTES = ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t SIGNATURE_LINE_BYTES = ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_BYTES;     // 74
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
// The trailing blank belongs to the prefix: what follows it is exactly the text that the global
// signature covers.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// A parsed signature file. prehashed tells whether signature was made over the message's hash or
// over the message itself; global_signature covers signature followed by trusted_comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

void init_sodium_once() {
  static std::once_flag once;
  // call_once lets several threads verify at the same time without starting the library twice.
  std::call_once(once, [] {
    // Fails only without a source of randomness, which verifying does not use.
    if (sodium_init() < 0) return;
  });
}

std::unexpected<SignatureError> fail(SignatureFault fault, std::string text) {
  return std::unexpected(SignatureError{fault, std::move(text)});
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Base64 decodes to fewer bytes than it has characters, so the text's length is room enough; the
  // buffer is cut to the real length afterwards.
  std::vector<unsigned char> bytes(text.size());
  size_t length = 0;
  // White space between characters is skipped. With a null end pointer, libsodium fails on text
  // that is left over after the base64 part, so trailing characters are not silently dropped.
  // Empty text decodes to no bytes, which the callers' size and line checks reject.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final line
// break adds no empty line, while empty lines in the middle are kept, so line positions stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The lines of a minisign file given as base64; none when it is not base64 text.
std::optional<std::vector<std::string>> file_lines(std::string_view base64) {
  auto bytes = from_base64(base64);
  if (!bytes) return std::nullopt;
  // The decoded text is local, so the lines are copied out as strings and not returned as views.
  const std::string text(bytes->begin(), bytes->end());
  std::vector<std::string> lines;
  for (auto line : lines_of(text)) lines.emplace_back(line);
  return lines;
}

std::expected<PublicKey, SignatureError> read_public_key(std::string_view pubkey) {
  // A missing key has its own fault, so a build without an update key can be told from one with a
  // malformed key.
  if (pubkey.empty()) {
    return fail(SignatureFault::NoKey, std::string(NO_UPDATE_KEY));
  }
  auto bad = [] { return fail(SignatureFault::BadKey, "the update key is not a minisign public key"); };
  auto lines = file_lines(pubkey);
  if (!lines || lines->size() < 2 || !(*lines)[0].starts_with(UNTRUSTED_PREFIX)) return bad();
  auto key = from_base64((*lines)[1]);
  // The size is tested before the bytes are compared, so memcmp and the copies below stay within
  // the decoded line. The line holds the algorithm in bytes 0 to 1, the key id in 2 to 9 and the
  // key in 10 to 41.
  if (!key || key->size() != KEY_LINE_BYTES || std::memcmp(key->data(), "Ed", ALGORITHM_BYTES) != 0)
    return bad();
  PublicKey out;
  std::memcpy(out.key_id.data(), key->data() + ALGORITHM_BYTES, KEY_ID_BYTES);
  std::memcpy(out.key.data(), key->data() + ALGORITHM_BYTES + KEY_ID_BYTES, out.key.size());
  return out;
}

std::expected<Signature, SignatureError> read_signature(std::string_view signature) {
  auto bad = [] {
    return fail(SignatureFault::BadSignature, "the package signature is not a minisign signature");
  };
  auto lines = file_lines(signature);
  // Four lines are needed: comment, signature, trusted comment, global signature. Lines after the
  // fourth are ignored. The count is tested first, because the later conditions index into the
  // list.
  if (!lines || lines->size() < 4 || !(*lines)[0].starts_with(UNTRUSTED_PREFIX) ||
      !(*lines)[2].starts_with(TRUSTED_PREFIX)) {
    return bad();
  }
  auto line = from_base64((*lines)[1]);
  auto global = from_base64((*lines)[3]);
  if (!line || line->size() != SIGNATURE_LINE_BYTES || !global || global->size() != crypto_sign_BYTES)
    return bad();
  Signature out;
  // The letter case is the whole difference: "ED" marks a signature over the hash, "Ed" one over
  // the message itself.
  if (std::memcmp(line->data(), "ED", ALGORITHM_BYTES) == 0) {
    out.prehashed = true;
  } else if (std::memcmp(line->data(), "Ed", ALGORITHM_BYTES) != 0) {
    return bad();
  }
  std::memcpy(out.key_id.data(), line->data() + ALGORITHM_BYTES, KEY_ID_BYTES);
  std::memcpy(out.signature.data(), line->data() + ALGORITHM_BYTES + KEY_ID_BYTES, crypto_sign_BYTES);
  // Stored without its prefix, as verify_trusted_comment needs the bare text.
  out.trusted_comment = (*lines)[2].substr(TRUSTED_PREFIX.size());
  std::memcpy(out.global_signature.data(), global->data(), crypto_sign_BYTES);
  return out;
}

bool verify_message(const Signature& signature, const PublicKey& key,
                    std::span<const unsigned char> message) {
  if (!signature.prehashed) {
    return crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                       key.key.data()) == 0;
  }
  // The digest must have the full 64 bytes, as minisign signs an unkeyed BLAKE2b-512 hash; a
  // shorter one would hash to a different value and match no signature.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
  return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                     key.key.data()) == 0;
}

// The global signature covers the file's signature and the trusted comment together.
bool verify_trusted_comment(const Signature& signature, const PublicKey& key) {
  // The 64 raw signature bytes come first and the comment directly after them, with no separator;
  // a changed byte in either part makes the check fail.
  std::vector<unsigned char> signed_text(signature.signature.begin(), signature.signature.end());
  signed_text.insert(signed_text.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), signed_text.data(),
                                     signed_text.size(), key.key.data()) == 0;
}

// Compares whole words split at blanks and tabs, so when version 1.2.3 is wanted, a word that ends
// in 1.2.30 does not match, as a plain substring search would allow.
bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = fmt::format("{}{}", TRUSTED_VERSION_FIELD, version);
  size_t start = 0;
  while (start < comment.size()) {
    // find_first_of returns npos for the last word, and min turns that into the end of the
    // comment.
    const size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
    if (comment.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::expected<void, SignatureError> verify_minisign(std::string_view pubkey, std::string_view signature,
                                                    std::span<const unsigned char> message,
                                                    std::string_view version) {
  init_sodium_once();
  auto key = read_public_key(pubkey);
  if (!key) return std::unexpected(std::move(key.error()));
  auto sig = read_signature(signature);
  if (!sig) return std::unexpected(std::move(sig.error()));
  // The id only tells which key was meant; comparing it first gives a clearer error than a failed
  // verification. The proof is in the checks that follow.
  if (sig->key_id != key->key_id) {
    return fail(SignatureFault::OtherKey, "the package is signed with another key than this program's");
  }
  if (!verify_message(*sig, *key, message)) {
    return fail(SignatureFault::Tampered, "the package does not match its signature");
  }
  if (!verify_trusted_comment(*sig, *key)) {
    return fail(SignatureFault::TrustedComment, "the trusted comment of the package signature is not signed");
  }
  if (!names_version(sig->trusted_comment, version)) {
    return fail(SignatureFault::OtherVersion,
                fmt::format("the package signature is for another version than {}", version));
  }
  return {};
}

}  // namespace zaltrin::updates
