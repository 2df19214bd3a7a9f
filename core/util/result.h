#pragma once
// One error type for the whole core, and a value-or-error result that never throws across
// module boundaries.
#include <nlohmann/json.hpp>

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vd {

using json = nlohmann::json;

struct Error {
  std::string code;     // stable machine code ("LOCKED", "wrong", "quota_db", "invalid" ...)
  std::string message;  // text for the user or the log; never holds a secret
  json extra = json::object();  // fields callers rely on: locked, reason, missing, quota ...

  static Error make(std::string code, std::string message, json extra = json::object()) {
    return Error{std::move(code), std::move(message), std::move(extra)};
  }
  // The shape that crosses the bridge: {code, message, ...extra}.
  json toJson() const {
    json j = extra.is_object() ? extra : json::object();
    j["code"] = code;
    j["message"] = message;
    return j;
  }
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }
  Error&& takeError() { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { assert(!ok_); return error_; }
  Error&& takeError() { assert(!ok_); return std::move(error_); }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> okResult() { return {}; }

}  // namespace vd

// Propagates an error out of the enclosing function; yields the value otherwise.
#define VD_TRY(expr)                                  \
  ({                                                  \
    auto _vd_r = (expr);                              \
    if (!_vd_r.ok()) return _vd_r.takeError();        \
    std::move(_vd_r).value();                         \
  })
#define VD_TRY_VOID(expr)                             \
  do {                                                \
    auto _vd_r = (expr);                              \
    if (!_vd_r.ok()) return _vd_r.takeError();        \
  } while (0)
