#pragma once

namespace app {

// The version text, "brisel" and the project version.
const char* VersionText();

// What `brisel --help` prints.
const char* UsageText();

}  // namespace app
