// platform/: operating-system services behind portable headers; layer 2 (win32/, posix/).
//
// The project's own error types. Each has a short, stable TypeName() that log lines and
// messages print ("IoError", "HttpError", ...), so the same failure reads the same on both
// targets. Platform back ends convert OS failures into these at their edge and keep the OS
// result code (a Windows error or HRESULT, or an errno value).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvane::platform {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::int64_t osCode = 0)
      : std::runtime_error(message), osCode_(osCode) {}
  virtual const char* TypeName() const noexcept { return "Error"; }
  // The operating system's result code behind the failure, 0 when there is none.
  std::int64_t OsCode() const noexcept { return osCode_; }

 private:
  std::int64_t osCode_;
};

// A file-system or other input/output failure.
class IoError : public Error {
 public:
  using Error::Error;
  const char* TypeName() const noexcept override { return "IoError"; }
};

// A transport failure: connection, TLS, time limit, cancelled request, broken body.
class NetworkError : public Error {
 public:
  using Error::Error;
  const char* TypeName() const noexcept override { return "NetworkError"; }
};

// Input that does not have the expected form.
class FormatError : public Error {
 public:
  using Error::Error;
  const char* TypeName() const noexcept override { return "FormatError"; }
};

// A platform service failed in a way its caller may recover from (for example a crypto
// provider that refuses a key or a signature encoding).
class PlatformError : public Error {
 public:
  using Error::Error;
  const char* TypeName() const noexcept override { return "PlatformError"; }
};

// The short type name of any exception: the project's own name for its errors, a stable
// name for standard ones ("BadAlloc", "Exception" for anything else).
std::string ErrorTypeName(const std::exception& e);

}  // namespace morvane::platform
