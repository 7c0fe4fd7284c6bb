#pragma once
// The command lines of the thin engine programs: options as "--name=value" (the sherpa-onnx programs),
// "-x value" or "--name value" (transcribe-cli), and positional arguments. Only known options are
// accepted; a number that does not parse is an error, never a silent default.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::engines {

struct KnownOption {
  std::string_view name;    // with its dashes: "--tokens", "-m"
  bool takes_value = true;  // false: a switch such as "-q"
};

class Options {
 public:
  // `equals_form`: values are given as "--name=value" (a switch may be given as "--name" or
  // "--name=1"); otherwise as the next argument.
  [[nodiscard]] static std::expected<Options, std::string> parse(std::span<char* const> args,
                                                                 std::span<const KnownOption> known,
                                                                 bool equals_form);

  [[nodiscard]] bool has(std::string_view name) const { return values_.contains(std::string(name)); }
  [[nodiscard]] std::optional<std::string> text(std::string_view name) const;
  [[nodiscard]] std::expected<int32_t, std::string> integer(std::string_view name, int32_t fallback) const;
  [[nodiscard]] std::expected<float, std::string> real(std::string_view name, float fallback) const;
  [[nodiscard]] const std::vector<std::string>& positional() const { return positional_; }
  // The path given with option `name`, which must name an existing file: "missing <name>=<what>" or
  // "<what> not found: <path>" otherwise.
  [[nodiscard]] std::expected<std::string, std::string> existing_file(std::string_view name,
                                                                      std::string_view what) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> positional_;
};

}  // namespace zaltrin::engines
