#pragma once
// Where a terminal command writes and what it knows of the launch: this process's own streams, or
// those of a later launch that handed its command to the running instance (cli/launch_service.h).
#include <string>
#include <string_view>

namespace zaltrin::cli {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Results: standard output. Any thread.
  virtual void out(std::string_view text) = 0;
  // Progress and messages: standard error. Any thread.
  virtual void err(std::string_view text) = 0;
  // Whether standard error is a terminal (progress is then redrawn in place).
  virtual bool err_is_terminal() const = 0;
  // The launch's working folder, which relative paths start from.
  virtual std::string cwd() const = 0;
  // A variable of the launch's environment; empty when unset.
  virtual std::string env(std::string_view name) const = 0;
};

// This process's standard streams, working folder and environment.
class ProcessTerminal final : public Terminal {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
  bool err_is_terminal() const override;
  std::string cwd() const override;
  std::string env(std::string_view name) const override;
};

// The language of export labels for the launch's locale: "ru" when LC_ALL, LC_MESSAGES or LANG (the
// first one set) starts with "ru", else "en".
std::string labels_language(const Terminal& terminal);

}  // namespace zaltrin::cli
