#pragma once
// Where the program keeps what it remembers between runs: the folder
// "bravelko" in the user's configuration folder ($XDG_CONFIG_HOME, or
// ~/.config where that is not set).

#include <QString>

namespace platform {

QString ConfigFolder();

} // namespace platform
