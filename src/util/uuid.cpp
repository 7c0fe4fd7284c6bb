#include "util/uuid.h"

#include <mutex>
#include <random>

#include "util/time.h"

namespace zaltrin::util {

std::string format_uuid_v7(int64_t unix_ms, uint16_t rand_a, uint64_t rand_b) {
  uint8_t bytes[16];
  const auto ms = static_cast<uint64_t>(unix_ms);
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  bytes[6] = static_cast<uint8_t>(0x70 | ((rand_a >> 8) & 0x0f));
  bytes[7] = static_cast<uint8_t>(rand_a & 0xff);
  bytes[8] = static_cast<uint8_t>(0x80 | ((rand_b >> 56) & 0x3f));
  for (int i = 9; i < 16; ++i) bytes[i] = static_cast<uint8_t>(rand_b >> (8 * (15 - i)));

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

bool is_uuid_v7_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '7' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

std::string uuid_v7() {
  // rand_a is a counter that starts at a random value each new millisecond, so ids of the same
  // millisecond still sort in creation order.
  static std::mutex mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  static int64_t last_ms = 0;
  static uint16_t counter = 0;

  std::lock_guard lock(mutex);
  int64_t ms = now_ms();
  if (ms > last_ms) {
    last_ms = ms;
    counter = static_cast<uint16_t>(rng() & 0x3ff);  // leave room to count upwards
  } else {
    ms = last_ms;
    if (++counter > 0xfff) {  // counter exhausted: borrow the next millisecond
      ++last_ms;
      ms = last_ms;
      counter = 0;
    }
  }
  return format_uuid_v7(ms, counter, rng());
}

}  // namespace zaltrin::util
