/*
 * Keeps scripts and answer pieces in one queue and empties it until a piece is in the page; that
 * piece's callback then resumes it.
 */
#include "shell/page_delivery.h"

#include <utility>

namespace zaltrin::shell {

void PageDelivery::script(std::string script) {
  waiting_.push_back({std::move(script), nullptr, {}});
  pump();
}

void PageDelivery::answer(int64_t id, std::string text, size_t piece_bytes) {
  auto answer = std::make_shared<const std::string>(std::move(text));
  for (AnswerPiece& piece : answer_pieces(id, *answer, piece_bytes)) {
    waiting_.push_back({std::move(piece.script), answer, piece.text});
  }
  pump();
}

void PageDelivery::page_loading() {
  // Makes callbacks of the earlier page stale, so that they cannot release a piece of the new one.
  ++page_;
  waiting_.clear();
  piece_in_page_ = false;
}

void PageDelivery::pump() {
  while (!piece_in_page_ && !waiting_.empty()) {
    Item item = std::move(waiting_.front());
    waiting_.pop_front();
    if (!item.answer) {
      evaluate_(item.script);
      continue;
    }
    // Set before the call, so that a callback run inside it is not overwritten.
    piece_in_page_ = true;
    call_piece_({item.script, item.text}, [this, page = page_] {
      if (page != page_) return;
      piece_in_page_ = false;
      pump();
    });
  }
}

}  // namespace zaltrin::shell
