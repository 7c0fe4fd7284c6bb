#include "program_run.h"

#include <future>

#include "asr/engine_process.h"
#include "platform/process.h"
#include "summarize/llama_runner.h"

namespace zaltrin::test {

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stdout_to = platform::Stream::pipe;
  options.stderr_to = platform::Stream::pipe;
  ProgramRun run;
  auto child = platform::spawn_process(options);
  if (!child) {
    run.err = child.error();
    return run;
  }
  auto out = std::async(std::launch::async, asr::read_pipe_to_string, child->take_stdout());
  auto err = std::async(std::launch::async, asr::read_pipe_to_string, child->take_stderr());
  auto status = child->wait();
  run.out = out.get();
  run.err = err.get();
  if (status) run.exit_code = status->code;
  return run;
}

std::vector<std::string> llama_summary_arguments(const std::filesystem::path& model,
                                                 const std::string& prompt, bool paragraph) {
  summarize::LlamaRequest request;
  request.model = model;
  request.prompt = prompt;
  request.threads = 2;
  request.paragraph = paragraph;
  request.max_tokens = 500;
  return summarize::llama_arguments(request);
}

}  // namespace zaltrin::test
