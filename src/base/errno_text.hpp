#pragma once
// The system's text for an errno value, as the messages of a run show it.
// Safe on any thread: tables and result files are handled on several.
#include <string>

namespace no2avk {

std::string ErrnoText(int err);

}  // namespace no2avk
