#pragma once
// Update packages, installations and minisign key pairs made at test time (Debian's tar and minisign).
// The secret keys live in a temporary folder for the test process only.
#include <filesystem>
#include <map>
#include <string>

namespace zaltrin::updates::fixtures {

struct KeyPair {
  std::filesystem::path secret_file;
  std::string pubkey;  // base64 of the .pub file, as the build's `pubkey` holds it
};

// Two throwaway key pairs, made once per test process: ours and a stranger's.
const KeyPair& our_keys();
const KeyPair& other_keys();

enum class SignatureForm { Prehashed, Legacy };  // minisign's "ED" and "Ed"

// base64 of the .minisig file that signs file with key under the trusted comment.
std::string sign(const std::filesystem::path& file, const KeyPair& key, const std::string& trusted_comment,
                 SignatureForm form = SignatureForm::Prehashed);

// An installation folder: bin/zaltrin (executable) holding program_text, lib/zaltrin/engine, and the
// package marker unless marker is false.
void make_install(const std::filesystem::path& folder, const std::string& program_text, bool marker = true);

// The files of folder below it, name -> content (links as "-> target").
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder);

// A tar.xz of everything inside source (names relative to it).
void pack_folder(const std::filesystem::path& source, const std::filesystem::path& package);

std::string to_base64(const std::string& bytes);

}  // namespace zaltrin::updates::fixtures
