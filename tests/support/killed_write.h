#pragma once
// Writes cut short by a crash (kill -9).
#include <filesystem>
#include <functional>
#include <string>

namespace zaltrin::test {

// Runs write in a child process and kills it (SIGKILL) as soon as a new file appears in folder, long
// before a large write ends. Answers the name of the one file the killed write left there (empty, with
// a test failure, when it left none or more than one).
std::string file_left_by_a_killed_write(const std::filesystem::path& folder,
                                        const std::function<void()>& write);

}  // namespace zaltrin::test
