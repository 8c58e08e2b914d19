#pragma once
// Failures travel as values carrying a complete sentence for the user and the HTTP status a route answers
// them with; writeError (core/http.h) is the one place where an error becomes a reply.
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct Error {
  int status = 500;  // most failures are the program's own trouble; refusals of bad input say 400, 404, 413...
  std::string message;
};

inline Error makeError(std::string message) { return Error{500, std::move(message)}; }
inline Error makeError(int status, std::string message) { return Error{status, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error err) : v_(std::move(err)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The sentence of a failed result.
  const std::string& error() const { return std::get<1>(v_).message; }
  // The whole error (status and sentence) of a failed result, to pass on or to answer with.
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// A result with nothing to return but success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}
  static Status success() { return Status(); }
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_->message; }
  const Error& failure() const { return *err_; }

 private:
  std::optional<Error> err_;
};
