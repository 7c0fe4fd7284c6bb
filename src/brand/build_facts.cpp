/*
 * Gathers the values set at build time into one constant with static storage, so references to it
 * stay valid throughout the run.
 */
#include "brand/build_facts.h"

namespace zaltrin::brand {

const BuildFacts& build_facts() {
  static constexpr BuildFacts FACTS{ZALTRIN_VERSION, ZALTRIN_UPDATER_PUBKEY, ZALTRIN_UPDATE_TEST_SEAMS,
                                    ZALTRIN_SOURCE_DIR};
  return FACTS;
}

bool development_build() {
  return !build_facts().source_dir.empty();
}

}  // namespace zaltrin::brand
