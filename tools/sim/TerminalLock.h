#pragma once
// Whether a pseudo-terminal's number still has a serial lock file
// ("LCK..pts_7" for /dev/pts/7) from a program that has just closed its
// port: Qt removes the lock after closing the device, and the system can
// hand the number out again in between, so the port would look taken. A
// lock whose program is no longer running does not count.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include <sys/types.h>

namespace sim {

// A lock file whose program has ended without removing it (killed, or
// crashed) holds nothing: Qt takes such a stale lock over when it opens
// the port.
inline bool LockFileHeld(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        return false;
    long long pid = 0;
    if (!(file >> pid) || pid <= 0)
        return true; // not ours to judge
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

inline bool TerminalLockedByOthers(const std::string &devicePath)
{
    if (devicePath.rfind("/dev/", 0) != 0)
        return false;
    std::string lock = "LCK.." + devicePath.substr(5);
    std::replace(lock.begin(), lock.end(), '/', '_');
    return LockFileHeld("/var/lock/" + lock) || LockFileHeld("/run/lock/" + lock);
}

} // namespace sim
