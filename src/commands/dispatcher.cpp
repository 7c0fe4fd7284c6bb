#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <memory>
#include <variant>
#include <vector>

#include "app/lifecycle.h"
#include "commands/call.h"
#include "commands/command_table.h"
#include "commands/refusal_log.h"
#include "util/log.h"
#include "util/os_error.h"

namespace zaltrin::commands {
namespace {

// The answer of a body that threw something other than a standard exception.
constexpr std::string_view INTERNAL_ERROR = "internal error";

// A call's answer on its way back to submit_command: the refusal log names an argument that could not
// be read by its key and what was expected, never by the answer's text, which may quote the value.
struct Answer {
  CommandResult result;
  std::optional<ArgumentError> bad_argument;
};
using AnswerSink = std::function<void(Answer)>;

// Bodies report failures as values; an exception here is a fault, kept from crossing threads.
template <class Run>
auto caught(std::string_view name, const util::Json& args, Run run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& error) {
    util::logger("zaltrin_lib::commands")
        .error("command {} failed: {}", name, keep_values_out(error.what(), args));
    return CommandResult(std::unexpected(fmt::format("internal error: {}", error.what())));
  } catch (...) {
    util::logger("zaltrin_lib::commands").error("command {} failed", name);
    return CommandResult(std::unexpected(std::string(INTERNAL_ERROR)));
  }
}

Answer refusal(std::string text) {
  return {std::unexpected(std::move(text)), std::nullopt};
}

// Reads the arguments and runs the body here, the folder's part of a staged body too.
Answer run_command(const Command& command, core::AppHandle& app, const util::Json& args) {
  Call call(app, command.name, args);
  if (auto error = check_args(command.args, call))
    return {std::unexpected(error->answer()), std::move(error)};
  if (auto state = call.state(); !state) return refusal(std::move(state).error());
  if (command.staged)
    return {core::answer_here(caught(command.name, args, [&] { return command.staged(call); })),
            std::nullopt};
  return {caught(command.name, args, [&] { return command.body(call); }), std::nullopt};
}

// A staged body's part on the database here; the folder's part, if it comes to that, on its lane.
void run_staged(const Command& command, core::AppHandle& app, core::AppState& state, const util::Json& args,
                AnswerSink respond) {
  Call call(app, command.name, args);
  if (auto error = check_args(command.args, call))
    return respond({std::unexpected(error->answer()), std::move(error)});
  core::Staged staged = caught(command.name, args, [&] { return command.staged(call); });
  if (auto* result = std::get_if<CommandResult>(&staged)) return respond({std::move(*result), std::nullopt});
  auto shared_respond = std::make_shared<AnswerSink>(std::move(respond));
  auto answer = [shared_respond](const CommandResult& result) { (*shared_respond)({result, std::nullopt}); };
  // A fault in a folder's part is logged and answered as a fault of the command.
  auto guarded = [&](core::FolderWork& work) {
    work.run = [name = command.name, args, run = std::move(work.run)] { return caught(name, args, run); };
  };
  std::expected<void, std::error_code> started;
  if (auto* work = std::get_if<core::FolderWork>(&staged)) {
    guarded(*work);
    started = state.executors.start_folder_work(std::move(*work), answer);
  } else {
    auto& looks = std::get<core::FolderLooks>(staged);
    for (core::FolderWork& look : looks.looks) guarded(look);
    started = state.executors.start_folder_looks(std::move(looks), answer);
  }
  if (!started) (*shared_respond)(refusal(util::os_error_text(started.error())));
}

// What the log may say of an answer: nothing of a value; of an argument that could not be read its key
// and what was expected; else the answer's text with the values of the call's arguments kept out.
std::optional<std::string> logged_refusal(const Answer& answer, const util::Json& args) {
  if (answer.result) return std::nullopt;
  if (answer.bad_argument) return answer.bad_argument->log_text();
  return keep_values_out(answer.result.error(), args);
}

// dispatch_command, answering with what the refusal log needs.
bool route(core::AppHandle& app, std::string_view name, const util::Json& args, AnswerSink respond) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  core::AppState* state = app.try_state();
  if (command->staged && state != nullptr) {
    run_staged(*command, app, *state, args, std::move(respond));
    return true;
  }
  if (command->runs == Runs::Here || state == nullptr) {
    respond(run_command(*command, app, args));  // without a state: the state error
    return true;
  }
  // Commands that run elsewhere own a copy of their arguments and answer when they end.
  auto shared_respond = std::make_shared<AnswerSink>(std::move(respond));
  auto run = [command, &app, args, shared_respond] { (*shared_respond)(run_command(*command, app, args)); };
  if (command->runs == Runs::OnImportThread) {
    if (!state->executors.post_import(std::move(run)))
      (*shared_respond)(refusal(std::string(COMMANDS_CLOSED)));
    return true;
  }
  if (auto started = state->executors.start_task(std::move(run)); !started)
    (*shared_respond)(refusal(util::os_error_text(started.error())));
  return true;
}

// Commands that only raise a stop flag and must reach a command that is still running.
bool runs_at_once(std::string_view name) {
  return name == "cancel_copy";
}

}  // namespace

RefusalLog& refusal_log() {
  static auto* log = [] {
    auto* made = new RefusalLog();  // never destroyed: task threads may answer at exit
    app::add_exit_step([made] { made->write_pending(); });
    return made;
  }();
  return *log;
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::span<const std::string_view> command_names() {
  static const auto names = [] {
    std::vector<std::string_view> list;
    for (const Command& command : all_commands()) list.push_back(command.name);
    return list;
  }();
  return names;
}

bool dispatch_command(core::AppHandle& app, std::string_view name, const util::Json& args,
                      Responder respond) {
  return route(app, name, args,
               [respond = std::move(respond)](Answer answer) { respond(std::move(answer.result)); });
}

void submit_command(core::AppHandle& app, std::string name, util::Json args, Responder respond) {
  core::AppState* state = app.try_state();
  const bool at_once = state == nullptr || runs_at_once(name);
  const Command* command = find_command(name);
  // The call's arguments, shared with its answer, which keeps their values out of the log.
  auto shared_args = std::make_shared<const util::Json>(std::move(args));
  // Every answer passes here, whichever thread gives it; a refusal leaves its trace in the log.
  auto answer = std::make_shared<AnswerSink>(
      [name, path = command ? logged_path(command->args, *shared_args) : "", is_command = command != nullptr,
       shared_args, respond = std::move(respond)](Answer given) {
        if (auto refused = logged_refusal(given, *shared_args))
          refusal_log().refused(name, path, *refused, is_command);
        else
          refusal_log().answered();
        respond(std::move(given.result));
      });
  auto run = [&app, name, shared_args, answer] {
    try {
      if (!route(app, name, *shared_args, *answer)) (*answer)(refusal(command_not_found(name)));
    } catch (const std::exception& error) {
      util::logger("zaltrin_lib::commands")
          .error("command {} failed: {}", name, keep_values_out(error.what(), *shared_args));
      (*answer)(refusal(error.what()));
    } catch (...) {
      (*answer)(refusal("command failed"));
    }
  };
  if (at_once) {
    run();
  } else if (!state->executors.post_command(std::move(run))) {
    (*answer)(refusal(std::string(COMMANDS_CLOSED)));
  }
}

}  // namespace zaltrin::commands
