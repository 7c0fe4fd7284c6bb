/*
 * Shows GTK open and message dialogs, or plays their part from queued answers in automation mode,
 * and hands the outcome to a callback. show() picks the path: automation records the request and
 * posts an answer, "open" goes to the native file chooser, and any other op goes to a message box.
 * Neither path blocks, so the callback travels in a heap-allocated Pending until the dialog's
 * response signal arrives. The queue and the request log have no lock, so calls belong on one
 * thread.
 */
#include "shell/dialogs.h"

#include "shell/main_thread.h"
#include "util/paths.h"

namespace zaltrin::shell {

namespace {

// A key that is missing or holds something other than a string gives the fallback, so odd options
// from the page never throw here.
std::string option_text(const util::Json& options, const char* key, const std::string& fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// False unless the key holds a real boolean true; a 1 or the text "true" does not count.
bool option_bool(const util::Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// "*.wav" matching in any letter case: "*.[wW][aA][vV]".
std::string any_case_pattern(const std::string& extension) {
  // "mp3" becomes "*.[mM][pP]3": a letter turns into a two-letter class, while digits and other
  // bytes pass through unchanged.
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character put in a class of its own matches only itself, so an extension cannot
      // widen the filter.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// What one dialog keeps between being shown and being answered. It is allocated when the dialog is
// built and deleted by that dialog's response handler, because the call that showed it has
// returned long before.
struct Pending {
  DialogAnswer done;
  bool multiple = false;   // open: answer a list
  bool directory = false;  // open: a folder is chosen
  bool confirm = false;    // message box: answer whether OK was pressed
};

}  // namespace

Dialogs::Dialogs(bool automation, std::string default_title)
    : automation_(automation), default_title_(std::move(default_title)) {}

void Dialogs::queue_answer(util::Json answer) {
  answers_.push_back(std::move(answer));
}

void Dialogs::show(const std::string& op, const std::string& message, const util::Json& options,
                   DialogAnswer done) {
  if (automation_) {
    requests_.push_back(util::Json{{"op", op}, {"message", message}, {"options", options}});
    // The answer when the test has queued none, the same as if the user had cancelled.
    util::Json answer = op == "confirm" ? util::Json(false) : util::Json(nullptr);
    // Answers are taken in the order queued, whatever the op, so a test must queue them in the
    // order the dialogs will be asked for.
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    // A message also uses up a queued answer, although its own result is null regardless.
    if (op == "message") answer = nullptr;
    // Posted rather than called here, so that the callback runs after show() has returned, as it
    // does with a real dialog.
    post_to_main([done = std::move(done), answer = std::move(answer)] { done(answer); });
    return;
  }
  if (op == "open") {
    show_open(options, std::move(done));
  } else {
    show_message_box(op == "confirm", message, options, std::move(done));
  }
}

void Dialogs::show_open(const util::Json& options, DialogAnswer done) {
  bool directory = option_bool(options, "directory");
  bool multiple = option_bool(options, "multiple");
  std::string title = option_text(options, "title", default_title_);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent_,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  auto filters = options.find("filters");
  // Filters apply to files only, so a folder chooser ignores them. Entries that are not objects,
  // and extensions that are not strings, are skipped without failing the call.
  if (!directory && filters != options.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, option_text(f, "name", "").c_str());
      auto extensions = f.find("extensions");
      if (extensions != f.end() && extensions->is_array()) {
        for (const auto& ext : *extensions) {
          if (ext.is_string())
            gtk_file_filter_add_pattern(filter, any_case_pattern(ext.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating reference
    }
  }
  auto* pending = new Pending{std::move(done), multiple, false, directory};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     util::Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       util::Json paths = util::Json::array();
                       // The caller owns both the list and its strings, hence the full free below
                       // once they are copied into JSON.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* it = files; it; it = it->next) {
                         // A file as add_paths takes it; a folder's text (settings store it) stays.
                         const char* path = static_cast<const char*>(it->data);
                         paths.push_back(p->directory ? util::Json(path) : util::Json(util::path_text(path)));
                       }
                       g_slist_free_full(files, g_free);
                       // With multiple set, even one chosen file is answered as a list; otherwise
                       // the bare first path is the answer. Cancelling or closing the chooser
                       // leaves null in both cases.
                       if (p->multiple) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths.front();
                       }
                     }
                     // The callback is moved out before its holder is deleted, and the chooser is
                     // released before the callback runs, so the callback may open another dialog
                     // at once.
                     auto done = std::move(p->done);
                     delete p;
                     g_object_unref(dialog);
                     done(answer);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Dialogs::show_message_box(bool confirm, const std::string& message, const util::Json& options,
                               DialogAnswer done) {
  std::string kind = option_text(options, "kind", "info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // The message goes in through "%s", so a percent sign in it is shown as text and not read as a
  // format. No stock buttons are asked for, since the labels come from the options.
  GtkWidget* box = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), option_text(options, "title", default_title_).c_str());
  if (confirm) {
    gtk_dialog_add_button(GTK_DIALOG(box), option_text(options, "cancelLabel", "Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), option_text(options, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  // Pressing Enter in the box answers OK.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  auto* pending = new Pending{std::move(done), false, confirm};
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     util::Json answer =
                         p->confirm ? util::Json(response == GTK_RESPONSE_OK) : util::Json(nullptr);
                     // Same order as in show_open: take the callback, free the holder, destroy the
                     // box, and only then call out.
                     auto done = std::move(p->done);
                     delete p;
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     done(answer);
                   }),
                   pending);
  gtk_widget_show_all(box);
}

}  // namespace zaltrin::shell
