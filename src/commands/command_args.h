#pragma once
// The arguments of a command as its table entry names them (commands/command_table.h): each by its key
// and kind, read in order by Call's typed readers; the first that does not read refuses the call. A
// refusal's log line names the first path argument, never an address nor any other argument.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "util/json_reader.h"

namespace zaltrin::commands {

// Path and PathList are texts that name files or folders, Address a web address; all three are read by
// Call::path. A refusal's log line names the first Path or PathList argument, never an Address (it may
// carry credentials) nor any other argument.
enum class Arg {
  Text,
  OptionalText,
  Boolean,
  OptionalBoolean,
  TextList,
  Path,
  PathList,
  Address,
  NonNegative,
  OptionalU32,
  Record
};

// A record argument's check: its reader's error, if it does not read.
using RecordCheck = std::optional<ArgumentError> (*)(const Call&);

struct ArgSpec {
  std::string_view key;
  Arg kind = Arg::Text;
  RecordCheck check_record = nullptr;  // Arg::Record only
};

// A command's arguments in the order they are read; unused slots have an empty key.
using ArgSpecs = std::array<ArgSpec, 7>;

// The first argument that fails to read, in the order of `args` (which ends at the first empty key).
std::optional<ArgumentError> check_args(const ArgSpecs& args, const Call& call);

// The path a refusal's log line names: the first path argument as the call gave it, for a list its first
// path and how many follow; empty when there is none.
std::string logged_path(const ArgSpecs& args, const util::Json& call_args);

}  // namespace zaltrin::commands
