#include "platform/display_adapters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string_view>

#include "platform/process.h"
#include "util/unicode_text.h"

namespace zaltrin::platform {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t BYTES_PER_MIB = 1048576;

constexpr std::array<std::string_view, 7> BASIC_DRIVERS = {"simpledrm", "virtio_gpu", "vmwgfx", "qxl",
                                                           "bochs-drm", "bochs",      "cirrus"};

std::optional<uint64_t> parse_whole_number(std::string_view text, bool plus_allowed = false) {
  text = util::trim_unicode(text);
  if (plus_allowed && text.starts_with('+')) text.remove_prefix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first line of a small sysfs file, trimmed; empty when it cannot be read.
std::string read_sysfs_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return "";
  return std::string(util::trim_unicode(line));
}

// The file name of a symbolic link's target ("amdgpu" for device/driver); empty when it is no link.
std::string link_target_name(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? "" : target.filename().string();
}

std::string strip_hex_prefix(std::string id) {
  if (id.starts_with("0x")) id.erase(0, 2);
  return id;
}

// The card numbers of class/drm in ascending order (card<N> only).
std::vector<std::pair<unsigned long, fs::path>> drm_cards(const fs::path& drm) {
  static const std::regex card_name(R"(card([0-9]+))");
  std::vector<std::pair<unsigned long, fs::path>> cards;
  std::error_code ec;
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, card_name)) continue;
    cards.emplace_back(std::stoul(match[1].str()), it->path());
  }
  std::sort(cards.begin(), cards.end());
  return cards;
}

std::optional<DisplayAdapter> sysfs_adapter(const fs::path& sysfs_root, const fs::path& card) {
  const fs::path device = card / "device";
  DisplayAdapter adapter;
  adapter.driver = link_target_name(device / "driver");
  if (adapter.driver.empty() || is_basic_display_driver(adapter.driver)) return std::nullopt;
  adapter.memory_bytes = parse_whole_number(read_sysfs_line(device / "mem_info_vram_total"));
  adapter.description = read_sysfs_line(device / "product_name");
  if (adapter.description.empty()) {
    adapter.description = adapter.driver + " " + strip_hex_prefix(read_sysfs_line(device / "vendor")) + ":" +
                          strip_hex_prefix(read_sysfs_line(device / "device"));
  }
  adapter.driver_version = read_sysfs_line(sysfs_root / "module" / adapter.driver / "version");
  return adapter;
}

// What nvidia-smi answered, by program: the adapter question's last answer and when it was asked, and
// when a question last got no answer. The lock is held while the tool runs, so that callers who ask
// meanwhile share that run (or see it fail) instead of starting one each.
struct KeptAnswer {
  std::string output;
  std::chrono::steady_clock::time_point asked_at;
};
struct ProgramAnswers {
  std::optional<KeptAnswer> adapters;
  std::optional<std::chrono::steady_clock::time_point> unanswered_at;
};
struct NvidiaSmiAnswers {
  std::mutex mutex;
  std::map<std::string, ProgramAnswers> by_program;
};

NvidiaSmiAnswers& nvidia_smi_answers() {
  static auto* instance = new NvidiaSmiAnswers();  // never destroyed: detached threads may ask at exit
  return *instance;
}

// The fields of one line of nvidia-smi's answer split at commas: the first and the last two never hold
// one, the name between them may. None for a line of fewer than four fields.
struct NvidiaSmiLine {
  std::string_view free_mib, name, total_mib, driver_version;
};
std::optional<NvidiaSmiLine> split_nvidia_smi_line(std::string_view line) {
  const size_t first = line.find(',');
  const size_t last = line.rfind(',');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  const size_t middle = line.rfind(',', last - 1);
  if (middle == first) return std::nullopt;
  return NvidiaSmiLine{line.substr(0, first), line.substr(first + 1, middle - first - 1),
                       line.substr(middle + 1, last - middle - 1), line.substr(last + 1)};
}

bool young(std::chrono::steady_clock::time_point asked_at, std::chrono::steady_clock::time_point now) {
  return now - asked_at < NVIDIA_SMI_ANSWER_LIFETIME;
}

// Runs the tool with one question unless a question of the same program went unanswered within the
// lifetime; an unanswered one is noted. The caller holds the lock.
std::optional<std::string> ask_nvidia_smi(ProgramAnswers& answers, const fs::path& program,
                                          std::string_view query, std::chrono::steady_clock::time_point now) {
  if (answers.unanswered_at && young(*answers.unanswered_at, now)) return std::nullopt;
  auto output = program_output(program, {std::string(query), std::string(NVIDIA_SMI_FORMAT)});
  if (!output) answers.unanswered_at = now;
  return output;
}

}  // namespace

std::optional<std::string> nvidia_smi_answer(const fs::path& program) {
  auto& answers = nvidia_smi_answers();
  std::lock_guard lock(answers.mutex);
  const auto now = std::chrono::steady_clock::now();
  auto& kept = answers.by_program[program.native()];
  if (kept.adapters && young(kept.adapters->asked_at, now)) return kept.adapters->output;
  auto output = ask_nvidia_smi(kept, program, NVIDIA_SMI_QUERY, now);
  if (output) kept.adapters = KeptAnswer{*output, now};
  return output;
}

void forget_nvidia_smi_answers() {
  auto& answers = nvidia_smi_answers();
  std::lock_guard lock(answers.mutex);
  answers.by_program.clear();
}

bool is_basic_display_driver(std::string_view driver) {
  return std::ranges::find(BASIC_DRIVERS, driver) != BASIC_DRIVERS.end();
}

std::vector<DisplayAdapter> parse_nvidia_smi_adapters(std::string_view output) {
  std::vector<DisplayAdapter> adapters;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const auto fields = split_nvidia_smi_line(line);
    if (!fields) continue;
    DisplayAdapter adapter;
    adapter.description = std::string(util::trim_unicode(fields->name));
    if (auto mib = parse_whole_number(fields->total_mib)) adapter.memory_bytes = *mib * BYTES_PER_MIB;
    adapter.driver = "nvidia";
    adapter.driver_version = std::string(util::trim_unicode(fields->driver_version));
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::vector<DisplayAdapter> list_display_adapters(const DisplayAdapterSources& sources) {
  std::vector<DisplayAdapter> adapters;
  if (auto output = nvidia_smi_answer(sources.nvidia_smi)) adapters = parse_nvidia_smi_adapters(*output);
  const bool nvidia_listed = !adapters.empty();
  for (const auto& [number, card] : drm_cards(sources.sysfs_root / "class" / "drm")) {
    auto adapter = sysfs_adapter(sources.sysfs_root, card);
    if (!adapter || (nvidia_listed && adapter->driver == "nvidia")) continue;
    adapters.push_back(std::move(*adapter));
  }
  return adapters;
}

std::optional<uint64_t> largest_video_memory_mb(const std::vector<DisplayAdapter>& adapters) {
  uint64_t largest = 0;
  for (const auto& adapter : adapters) largest = std::max(largest, adapter.memory_bytes.value_or(0));
  if (largest == 0) return std::nullopt;
  return largest / BYTES_PER_MIB;
}

std::optional<uint64_t> parse_free_vram(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return parse_whole_number(line.substr(0, line.find(',')), true);
}

std::optional<uint64_t> query_free_vram_mb(VramReading reading) {
  std::optional<std::string> output;
  if (reading == VramReading::Kept) {
    output = nvidia_smi_answer(NVIDIA_SMI);
  } else {
    auto& answers = nvidia_smi_answers();
    std::lock_guard lock(answers.mutex);
    output = ask_nvidia_smi(answers.by_program[NVIDIA_SMI], NVIDIA_SMI, NVIDIA_SMI_FREE_QUERY,
                            std::chrono::steady_clock::now());
  }
  if (!output) return std::nullopt;
  return parse_free_vram(util::utf8_lossy(*output));
}

}  // namespace zaltrin::platform
