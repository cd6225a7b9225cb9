#pragma once
// A file error as the window's box shows it: the message as it stands and
// the system's reason on a line of its own.

#include "Errors.h"
#include "SystemReason.h"

#include <string>

namespace platform {

// The message, ended by a full stop as the box ends its last line, and the
// reason on the line below.
inline std::string WithReasonLine(std::string message, const std::string &reason)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message + "\n" + reason;
}

// The error with the reason for the error number `error` added on a line of
// its own; of the same kind. A message that names its reason already, or no
// error number, leaves the message as it is.
inline EKindMessage WithReason(const EPlatformError &e, int error)
{
    const auto *create = dynamic_cast<const EFCreateError *>(&e);
    std::string message = e.what();
    if (error != 0 && !(create && create->HasReason()))
        message = WithReasonLine(message, SystemReason(error));
    return EKindMessage(e.Kind(), message);
}

} // namespace platform
