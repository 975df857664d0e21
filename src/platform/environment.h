#pragma once
// The process environment and the program's own file.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of an environment variable (UTF-8); nothing when it is not set.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);

// The full path of the running executable (UTF-8); empty when unknown.
std::string GetExecutablePath();

}  // namespace platform
