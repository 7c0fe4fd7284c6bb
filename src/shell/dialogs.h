#pragma once
// Native dialogs for the front end: open (files or folders), confirm (OK/Cancel) and message.
// In automation mode no dialog is shown: each call takes the next answer that the test queued
// (or the cancel answer when none is queued) and is recorded for the test to inspect.
#include <gtk/gtk.h>

#include <deque>
#include <expected>
#include <functional>
#include <string>

#include "util/json_reader.h"

namespace zaltrin::shell {

using DialogAnswer = std::function<void(std::expected<util::Json, std::string>)>;

class Dialogs {
 public:
  Dialogs(bool automation, std::string default_title);

  void set_parent(GtkWindow* parent) { parent_ = parent; }

  // op: "open" | "confirm" | "message". Main thread; `done` is called once, later, on the main thread.
  //   open(options {multiple, directory, filters [{name, extensions}], title}) -> null | path | [paths]
  //   confirm(message, options {title, kind, okLabel, cancelLabel}) -> true exactly when OK was pressed
  //   message(message, options {title, kind, okLabel}) -> null
  void show(const std::string& op, const std::string& message, const util::Json& options, DialogAnswer done);

  // Automation seam.
  void queue_answer(util::Json answer);
  // Every dialog asked for so far: [{op, message, options}].
  const util::Json& requests() const { return requests_; }

 private:
  void show_open(const util::Json& options, DialogAnswer done);
  void show_message_box(bool confirm, const std::string& message, const util::Json& options,
                        DialogAnswer done);

  bool automation_;
  std::string default_title_;
  GtkWindow* parent_ = nullptr;
  std::deque<util::Json> answers_;
  util::Json requests_ = util::Json::array();
};

}  // namespace zaltrin::shell
