#pragma once
// One way to say "return the error, otherwise continue" for std::expected.
//
//   ZTRY(stmt, db.prepare(sql));  // returns std::unexpected(error) from the enclosing function
//   stmt.bind(1, path);
//
//   ZCHECK(db.execute(sql, id));  // the same for a result whose value is not needed (or is void)
//
// The enclosing function must return a std::expected whose error type the expression's error converts
// to. `var` holds the moved-out value from then on.
#include <expected>
#include <utility>

#define ZTRY(var, expr)                                                         \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

#define ZCHECK(expr) \
  if (auto zcheck_result_ = (expr); !zcheck_result_) return std::unexpected(std::move(zcheck_result_).error())
