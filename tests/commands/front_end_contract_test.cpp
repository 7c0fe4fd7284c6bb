// The front end's wrappers (ui/src/lib/bridge.ts) against the back end: one wrapper per command of the
// dispatcher's table and one per event the back end emits, so that a command or an event added, renamed
// or dropped on either side fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatcher.h"
#include "support/build_paths.h"

namespace zaltrin::commands {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// The back end's commands and events that no screen uses.
const Names kBackEndOnlyCommands = {"search_facets"};
const Names kBackEndOnlyEvents = {"search:index"};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first group of every match of `pattern` in `text`.
Names matches(const std::string& text, const std::regex& pattern) {
  Names found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    found.insert((*it)[1]);
  return found;
}

Names minus(Names names, const Names& dropped) {
  for (const auto& name : dropped) names.erase(name);
  return names;
}

const std::string& bridge_source() {
  static const std::string text = read_text(test::source_root() / "ui" / "src" / "lib" / "bridge.ts");
  return text;
}

// `invoke<Type>('name', ...)` in the command wrappers.
Names front_end_commands() {
  return matches(bridge_source(), std::regex(R"re(invoke<[^\n]*?>\('([a-z_]+)')re"));
}

// `signal('name')` and `payload<Type>('name')` in the event wrappers.
Names front_end_events() {
  return matches(bridge_source(), std::regex(R"re((?:signal|payload<[^\n]*?>)\('([a-z]+:[a-z]+)'\))re"));
}

// Every event name the back end emits: a literal handed to emit(...) or an *_EVENT constant.
Names back_end_events() {
  const std::regex literal(R"re(emit\("([a-z]+:[a-z]+)")re");
  const std::regex constant(R"re(_EVENT = "([a-z]+:[a-z]+)")re");
  Names found;
  for (const auto& entry : fs::recursive_directory_iterator(test::source_root() / "src")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string text = read_text(entry.path());
    found.merge(matches(text, literal));
    found.merge(matches(text, constant));
  }
  return found;
}

TEST(FrontEndContract, HasOneWrapperForEveryCommandOfTheDispatcher) {
  Names table;
  for (const auto name : command_names()) table.emplace(name);
  ASSERT_FALSE(bridge_source().empty());
  EXPECT_EQ(front_end_commands(), minus(table, kBackEndOnlyCommands));
  for (const auto& name : kBackEndOnlyCommands) EXPECT_TRUE(table.contains(name)) << name;
}

TEST(FrontEndContract, ListensToEveryEventTheBackEndEmits) {
  const Names emitted = back_end_events();
  EXPECT_EQ(front_end_events(), minus(emitted, kBackEndOnlyEvents));
  for (const auto& name : kBackEndOnlyEvents) EXPECT_TRUE(emitted.contains(name)) << name;
}

}  // namespace
}  // namespace zaltrin::commands
