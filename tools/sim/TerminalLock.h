#pragma once
// Whether a pseudo-terminal's number still has a serial lock file
// ("LCK..pts_7" for /dev/pts/7) from a program that has just closed its
// port: Qt removes the lock after closing the device, and the system can
// hand the number out again in between, so the port would look taken.

#include <algorithm>
#include <string>

#include <sys/stat.h>

namespace sim {

inline bool TerminalLockedByOthers(const std::string &devicePath)
{
    if (devicePath.rfind("/dev/", 0) != 0)
        return false;
    std::string lock = "LCK.." + devicePath.substr(5);
    std::replace(lock.begin(), lock.end(), '/', '_');
    struct stat st {};
    return stat(("/var/lock/" + lock).c_str(), &st) == 0 || stat(("/run/lock/" + lock).c_str(), &st) == 0;
}

} // namespace sim
