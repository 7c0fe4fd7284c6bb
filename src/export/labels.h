#pragma once
// The texts an export prints around the transcript, in the two export languages.
#include <string_view>

namespace zaltrin::exports {

struct ExportLabels {
  std::string_view date;
  std::string_view duration;
  std::string_view format;
  std::string_view transcript;
  std::string_view no_speech;
  std::string_view speaker;
  std::string_view summary;
  std::string_view key_points;
  std::string_view mentioned;
  std::string_view agreements;
};

inline constexpr ExportLabels ENGLISH_LABELS{
    "Date",    "Duration", "Format",     "Transcript", "No speech recognized",
    "Speaker", "Summary",  "Key points", "Mentioned",  "Agreements"};
inline constexpr ExportLabels RUSSIAN_LABELS{
    "Дата",   "Длительность", "Формат",  "Транскрипт",  "Речь не распознана",
    "Спикер", "Конспект",     "Главное", "Упоминаются", "Договорённости"};

// The Russian set for exactly "ru", the English one for every other text ("RU", "ru-RU", "" included).
const ExportLabels& export_labels(std::string_view lang);

}  // namespace zaltrin::exports
