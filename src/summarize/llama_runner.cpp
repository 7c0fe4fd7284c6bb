/*
 * Runs the language-model program once and turns its two output streams into a result. run_llama
 * starts the child, hands each pipe to a reader that works alongside it, and watches the child on
 * the calling thread. The standard-output reader and the watch callback share one atomic byte
 * counter, from which progress is estimated. Only after the watch ends are the readers joined and
 * the exit status and output judged, with cancellation decided before either.
 */
#include "summarize/llama_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "asr/engine_process.h"
#include "core/resources.h"
#include "summarize/prompts.h"
#include "util/log.h"
#include "util/unicode_text.h"

namespace zaltrin::summarize {
namespace {

constexpr auto WATCH_TICK = std::chrono::milliseconds(200);
constexpr size_t STDOUT_BLOCK_BYTES = 4096;
constexpr size_t STDERR_BLOCK_BYTES = 2048;
constexpr const char* LOG_TARGET = "zaltrin_lib::summarize";

// One read(2), retried on interruption: the byte count, 0 at the end, -1 on an error.
ssize_t read_block(int fd, char* buffer, size_t size) {
  ssize_t got;
  do got = read(fd, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

// Reads the pipe to its end, handing each block's raw bytes to on_block.
template <class OnBlock>
void drain(platform::UniqueFd& pipe, char* buffer, size_t size, OnBlock on_block) {
  for (;;) {
    const ssize_t got = read_block(pipe.get(), buffer, size);
    // End of stream and a read error both end the loop quietly, so the caller keeps whatever
    // arrived before.
    if (got <= 0) break;
    on_block(std::string_view(buffer, static_cast<size_t>(got)));
  }
  pipe.reset();
}

// The text from the first character boundary at or after its last `limit` bytes.
void keep_tail(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  // With a limit of 4000 and 4001 bytes, start is 1. If bytes 1 and 2 are UTF-8 continuation bytes
  // (10xxxxxx), it moves on to 3 and 3998 bytes stay, so the tail can be slightly shorter than the
  // limit but never longer.
  size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) ++start;
  text.erase(0, start);
}

LlamaError engine_failed(std::string_view detail) {
  return {LlamaFailure::EngineFailed, "engine_failed: " + std::string(detail)};
}

std::string flat_tail(std::string_view tail) {
  return asr::flatten_newlines(util::trim_unicode(tail));
}

// 1500 bytes give 0.5; from 2850 bytes on the value stays at 0.95, so a long output never looks
// finished while the program still runs.
float progress_of(uint64_t bytes) {
  const auto fraction = static_cast<float>(static_cast<double>(bytes) / LLAMA_PROGRESS_FULL_BYTES);
  return std::min(fraction, LLAMA_PROGRESS_MAX);
}

}  // namespace

// Each option and its value are separate elements, so a prompt with blanks or line feeds remains
// one argument.
std::vector<std::string> llama_arguments(const LlamaRequest& request) {
  std::vector<std::string> args = {"-m",
                                   request.model.string(),
                                   "-p",
                                   request.prompt,
                                   "-n",
                                   std::to_string(request.max_tokens),
                                   "--temp",
                                   "0.2",
                                   "--no-display-prompt",
                                   "-st",
                                   "-t",
                                   std::to_string(request.threads),
                                   "--prio",
                                   request.low_priority ? "-1" : "0"};
  if (request.paragraph) {
    args.insert(args.end(), {"-sys", std::string(PARAGRAPH_SYSTEM_PROMPT), "--jinja", "-rea", "off"});
  }
  args.insert(args.end(), {"-ngl", request.gpu ? "auto" : "0", "--fit-target", "512", "--fit-ctx", "8192",
                           "--log-disable"});
  return args;
}

std::string collect_stdout(std::shared_ptr<std::atomic<uint64_t>> counter, platform::UniqueFd pipe) {
  std::string text;
  util::Utf8LossyDecoder decoder;
  char buffer[STDOUT_BLOCK_BYTES];
  // One decoder serves the whole stream, so a character split across two blocks can still be put
  // together.
  drain(pipe, buffer, sizeof buffer, [&](std::string_view block) {
    decoder.feed(block, text);
    // Counts raw bytes, not the decoded text, whose length differs once ill-formed bytes become
    // U+FFFD.
    counter->fetch_add(block.size());
  });
  decoder.finish(text);
  return text;
}

std::string read_stderr_tail(platform::UniqueFd pipe) {
  std::string tail;
  util::Utf8LossyDecoder decoder;
  char buffer[STDERR_BLOCK_BYTES];
  drain(pipe, buffer, sizeof buffer, [&](std::string_view block) {
    decoder.feed(block, tail);
    // Cutting after every block keeps memory bounded however much the program prints.
    keep_tail(tail, LLAMA_STDERR_TAIL_BYTES);
  });
  decoder.finish(tail);
  // finish may have appended a last replacement character, so the limit is applied once more.
  keep_tail(tail, LLAMA_STDERR_TAIL_BYTES);
  return tail;
}

LlamaOutcome run_llama(const LlamaRequest& request, const std::atomic<bool>& cancel) {
  const platform::SpawnOptions options{request.program, llama_arguments(request), platform::Stream::pipe,
                                       platform::Stream::pipe, request.low_priority};
  auto child = platform::spawn_process(options);
  if (!child) {
    util::logger(LOG_TARGET).warn("failed to start {}: {}", request.program.string(), child.error());
    return asr::failed(engine_failed(child.error()));
  }

  // The reader's lambda holds its own reference, so the counter stays valid even if that reader is
  // still running when this function returns after a cancel.
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto readers = asr::read_outputs(
      *child, [counter](platform::UniqueFd pipe) { return collect_stdout(counter, std::move(pipe)); },
      read_stderr_tail);
  if (!readers) return asr::failed(engine_failed(readers.error()));
  auto watched = asr::watch_engine(*child, cancel, WATCH_TICK, [&] {
    if (request.on_progress) request.on_progress(progress_of(counter->load()));
  });
  if (!watched) return asr::failed(LlamaError{LlamaFailure::StatusFailed, std::move(watched.error())});
  if (watched->stopped) return asr::Canceled{};  // the readers end when their pipes close

  // The readers have been emptying the pipes all along; starting to read only here could leave the
  // program blocked on a full pipe and the watch waiting for it.
  const std::string output = readers->out->join();
  const std::string tail = readers->err->join();
  // The exit code is checked before the output, so partial text from a failed run is never
  // returned as a result.
  if (watched->status.code != 0)
    return asr::failed(engine_failed(asr::exit_failure_text("exit", watched->status, flat_tail(tail))));
  if (util::trim_unicode(output).empty())
    return asr::failed(engine_failed("empty output: " + flat_tail(tail)));
  return output;
}

std::filesystem::path llama_exe_path(const core::AppHandle& app) {
  return core::resource_path(app, LLAMA_DIR) / LLAMA_EXE;
}

std::optional<std::filesystem::path> find_gpu_llama(const core::AppHandle& app) {
  auto path = core::resource_path(app, LLAMA_VULKAN_DIR) / LLAMA_EXE;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // The error_code overload does not throw for a path that cannot be queried; that case counts as
  // no GPU build.
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  return path;
}

}  // namespace zaltrin::summarize
