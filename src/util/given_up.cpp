/*
 * Keeps a per-thread pointer to the running work's mark; nested scopes must end innermost first,
 * each restoring its outer one.
 */
#include "util/given_up.h"

namespace zaltrin::util {
namespace {

thread_local const GivenUpMark* current_mark = nullptr;

}  // namespace

GivenUpScope::GivenUpScope(const GivenUpMark& mark) : outer_(current_mark) {
  current_mark = &mark;
}

GivenUpScope::~GivenUpScope() {
  current_mark = outer_;
}

bool work_given_up() {
  return current_mark != nullptr && current_mark->given_up();
}

}  // namespace zaltrin::util
