#pragma once
// Minisign signatures, checked with libsodium: the public key and the signature arrive as base64 of the
// minisign files (".pub": a comment line and the key line; ".minisig": a comment line, the signature
// line, "trusted comment: <text>" and the global signature line). Both the plain ("Ed") and the
// prehashed ("ED", BLAKE2b-512 of the file) forms are accepted.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zaltrin::updates {

enum class SignatureFault {
  NoKey,           // the program carries no key: every package is refused
  BadKey,          // the key is not a minisign Ed25519 public key
  BadSignature,    // the signature text is not a minisign signature
  OtherKey,        // signed with a key other than ours (key ids differ)
  Tampered,        // the bytes do not match the signature
  TrustedComment,  // the trusted comment does not match its global signature
  OtherVersion,    // the trusted comment does not name the version the manifest offers
};

struct SignatureError {
  SignatureFault fault = SignatureFault::Tampered;
  std::string text;
};

// The trusted comment names a version with this field ("version:1.5.0"), among others separated by
// white space: `minisign -S -t "version:1.5.0 file:zaltrin-1.5.0-linux-x86_64.tar.xz"`. The manifest
// is not signed, so this is what ties a signed package to the version it is offered as.
inline constexpr std::string_view TRUSTED_VERSION_FIELD = "version:";

// The refusal of every package by a build without a key.
inline constexpr std::string_view NO_UPDATE_KEY =
    "this build carries no update key: no package can be verified";

// Checks that message carries a valid signature by pubkey whose trusted comment names version.
[[nodiscard]] std::expected<void, SignatureError> verify_minisign(std::string_view pubkey,
                                                                  std::string_view signature,
                                                                  std::span<const unsigned char> message,
                                                                  std::string_view version);

}  // namespace zaltrin::updates
