/*
 * Returns a reference to one of two constants, valid throughout the program.
 */
#include "export/labels.h"

namespace zaltrin::exports {

const ExportLabels& export_labels(std::string_view lang) {
  return lang == "ru" ? RUSSIAN_LABELS : ENGLISH_LABELS;
}

}  // namespace zaltrin::exports
