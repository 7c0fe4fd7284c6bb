// The desktop program as the end-to-end tests run it: the installed program plus the test commands,
// which the page may call in automation mode only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/dialogs.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace {

using zaltrin::shell::Shell;
using zaltrin::util::Json;

bool handle_test_command(Shell& shell, int64_t id, const std::string& name, const Json& args) {
  auto arg = [&](const char* key) {
    auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() ? *it : Json(nullptr);
  };
  if (name == "__test_dialog_answer") {  // {answer}: the answer of the next dialog
    shell.dialogs().queue_answer(arg("answer"));
    shell.reply(id, Json(nullptr));
  } else if (name == "__test_dialog_requests") {
    shell.reply(id, shell.dialogs().requests());
  } else if (name == "__test_emit") {  // {event, payload}: emitted from a thread of its own
    auto event = arg("event");
    if (!event.is_string()) {
      shell.reply(id, std::unexpected(std::string("event must be a text")));
      return true;
    }
    zaltrin::commands::Responder respond = shell.responder_for(id);
    std::thread([&shell, event = event.get<std::string>(), payload = arg("payload"), respond] {
      shell.emit(event, payload);
      respond(Json(nullptr));
    }).detach();
  } else if (name == "__test_echo") {  // {value}: answered with the value (a large answer's road)
    shell.reply(id, arg("value"));
  } else if (name == "__test_allow_asset") {  // {path}: as the player's audio_source does
    auto path = arg("path");
    if (!path.is_string()) {
      shell.reply(id, std::unexpected(std::string("path must be a text")));
      return true;
    }
    shell.allow_asset_file(path.get<std::string>());
    shell.reply(id, Json(nullptr));
  } else {
    return false;
  }
  return true;
}

// ZALTRIN_E2E_START_EVENT={"event": "<name>", "payload": <value>}: an event sent while the window starts,
// before its page exists.
void send_start_event(Shell& shell) {
  const char* text = std::getenv("ZALTRIN_E2E_START_EVENT");
  if (!text) return;
  Json start_event = Json::parse(text, nullptr, false);
  if (!start_event.is_object() || !start_event.contains("event") || !start_event["event"].is_string()) {
    std::fprintf(stderr, "ZALTRIN_E2E_START_EVENT is not {\"event\": <text>, \"payload\": <value>}\n");
    return;
  }
  shell.emit(start_event["event"].get<std::string>(), start_event.value("payload", Json(nullptr)));
}

}  // namespace

int main(int argc, char** argv) {
  return zaltrin::shell::run_app(argc, argv, handle_test_command, send_start_event);
}
