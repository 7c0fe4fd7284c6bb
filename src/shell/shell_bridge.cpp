/*
 * Carries calls from the page to native code and the answers back. on_script_message parses a
 * message and sends it to handle_invoke or to the dialogs; the answer returns through
 * responder_for or reply, which both post to the main thread, where deliver hands it to delivery_.
 * page_generation_ ties an answer to the page that asked, so one that comes after a new page has
 * loaded is dropped. view_ is null once the window is destroyed, and the sending methods check it
 * first.
 */
#include "shell/shell.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <utility>

#include "app/window_and_tray.h"
#include "cli/launch_service.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "shell/bridge.h"
#include "shell/command_line.h"
#include "shell/dialogs.h"
#include "shell/file_drop.h"
#include "shell/main_thread.h"
#include "shell/media_server.h"
#include "shell/schemes.h"
#include "shell/shell_app_handle.h"
#include "shell/tray.h"
#include "util/log.h"

// The bridge: the page's messages, the commands they invoke and the replies.

namespace zaltrin::shell {

namespace {

constexpr const char* LOG_TARGET = "shell";
constexpr const char* TEST_COMMAND_PREFIX = "__test_";

}  // namespace

// ---- the bridge ----------------------------------------------------------------------------------------

void Shell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  if (!message) {
    ZLOG_WARN(LOG_TARGET, "bridge message refused: {}", message.error().text);
    // A refused message may still carry a readable id; its caller then gets the error text as the
    // answer.
    if (message.error().id) self->reply(*message.error().id, std::unexpected(message.error().text));
    return;
  }
  if (message->kind == BridgeMessage::Kind::Invoke) {
    self->handle_invoke(message->id, std::move(message->name), std::move(message->args));
    return;
  }
  if (!self->config_.dialogs) {
    self->reply(message->id, std::unexpected(std::string("dialogs are not available")));
    return;
  }
  // The page can be replaced while a dialog is open, and reply does not compare generations
  // itself. A dialog opened at generation 3 and answered at generation 4 therefore gets no reply.
  uint64_t generation = self->page_generation_;
  int64_t id = message->id;
  self->dialogs_->show(message->name, message->message, message->args,
                       [self, id, generation](std::expected<util::Json, std::string> answer) {
                         if (generation == self->page_generation_) self->reply(id, answer);
                       });
}

void Shell::on_page_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  if (size_t dropped = self->page_events_.page_listening()) {
    ZLOG_WARN(LOG_TARGET, "{} events were dropped while the page was not listening", dropped);
  }
  self->lost_page_->page_ready();
}

void Shell::on_page_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<Shell*>(p)->lost_page_->language(text ? text : "");
  g_free(text);
}

void Shell::handle_invoke(int64_t id, std::string name, util::Json args) {
  // The test handler is asked last, after the cheap conditions. When it returns false the call
  // goes on to the ordinary handler, which is why name and args are not moved here.
  if (automation_ && config_.test_commands && name.starts_with(TEST_COMMAND_PREFIX) &&
      config_.test_commands(*this, id, name, args)) {
    return;
  }
  commands::Responder respond = responder_for(id);
  if (!config_.command_handler) {
    respond(std::unexpected(commands::command_not_found(name)));
    return;
  }
  config_.command_handler(*handle_, std::move(name), std::move(args), std::move(respond));
}

// The returned callback may be copied and called from any thread while the Shell lives. The copies
// share one flag: the first call swaps false for true and goes on, a later one finds true and
// returns.
commands::Responder Shell::responder_for(int64_t id) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = page_generation_;
  return [this, id, generation, answered](commands::CommandResult result) {
    if (answered->exchange(true)) return;  // one answer per call
    // The generation is compared inside the posted task because load-changed raises it on the main
    // thread; a check made on the calling thread could be outdated by the time the reply is
    // delivered.
    post_to_main([this, generation, reply = bridge_reply(id, result)]() mutable {
      if (generation == page_generation_) deliver(std::move(reply));
    });
  };
}

void Shell::reply(int64_t id, const std::expected<util::Json, std::string>& result) {
  post_to_main([this, reply = bridge_reply(id, result)]() mutable { deliver(std::move(reply)); });
}

void Shell::deliver(BridgeReply reply) {
  if (!view_) return;
  if (reply.answer) {
    delivery_.answer(reply.id, std::move(*reply.answer));
  } else {
    delivery_.script(std::move(reply.script));
  }
}

// Runs taken on both paths: at once when there is no view, otherwise when WebKit reports the call
// finished, even with a script error.
void Shell::call_piece(const AnswerPiece& piece, std::function<void()> taken) {
  if (!view_) {
    taken();
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The text travels as a named argument, so it needs no quoting as script source. It is copied
  // because a view need not end in a null, and it must be valid UTF-8, as GVariant strings
  // require.
  g_variant_builder_add(&builder, "{sv}", "answer",
                        g_variant_new_take_string(g_strndup(piece.text.data(), piece.text.size())));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  // The C callback receives just a pointer, so the function moves to the heap; the callback's
  // unique_ptr frees it after the call.
  auto* when_taken = new std::function<void()>(std::move(taken));
  webkit_web_view_call_async_javascript_function(
      view_, piece.script.data(), static_cast<gssize>(piece.script.size()), arguments, nullptr, nullptr,
      nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);
        (*taken)();
      },
      when_taken);
  g_variant_unref(arguments);
}

// Passes no completion callback, so an error in the script is not reported here.
void Shell::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zaltrin::shell
