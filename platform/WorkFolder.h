#pragma once
// The folder the program works in (the process's current folder) by its
// full path. A folder that is some process's current one can be removed on
// Linux; the system then gives no path for it, and the path it had when
// last asked stands, so that whoever writes by this path reaches a folder
// made again under it, never the removed one.

#include <QString>

namespace platform {

QString WorkFolder();

} // namespace platform
