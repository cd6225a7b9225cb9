#pragma once
// The system's reason for a failed call, in German words: the program speaks
// German whatever language the system is set to.

#include <string>

namespace platform {

// The reason for the error number (errno) `error`; a number without a text
// of its own is named with the system's text.
std::string SystemReason(int error);

} // namespace platform
