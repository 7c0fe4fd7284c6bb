#pragma once
// What the shell sends into the page, in the order it was sent: scripts (answers and events) and the
// pieces of large answers. The pieces of an answer go one at a time, each once the page has taken the one
// before, so that neither the shell's main thread (which turns a piece into a script value) nor the page
// is held for the whole answer, and the page draws its frames between them; what was sent after them
// waits its turn. A new page drops what waited for the one before. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.h"

namespace zaltrin::shell {

class PageDelivery {
 public:
  // Evaluates a script in the page.
  using Evaluate = std::function<void(const std::string& script)>;
  // Calls a piece's function in the page (its text lives until the call returns); `taken` runs once the
  // page has run it, or could not.
  using CallPiece = std::function<void(const AnswerPiece& piece, std::function<void()> taken)>;

  PageDelivery(Evaluate evaluate, CallPiece call_piece)
      : evaluate_(std::move(evaluate)), call_piece_(std::move(call_piece)) {}

  void script(std::string script);
  // The JSON text of call `id`'s answer, in pieces of at most `piece_bytes`.
  void answer(int64_t id, std::string text, size_t piece_bytes = ANSWER_PIECE_BYTES);
  // A new page was committed.
  void page_loading();

 private:
  // A script, or a piece of an answer (`text` then views `answer`).
  struct Item {
    std::string script;
    std::shared_ptr<const std::string> answer;
    std::string_view text;
  };

  void pump();

  Evaluate evaluate_;
  CallPiece call_piece_;
  std::deque<Item> waiting_;
  bool piece_in_page_ = false;
  // Counts pages: a piece taken by an earlier page moves nothing on.
  uint64_t page_ = 0;
};

}  // namespace zaltrin::shell
