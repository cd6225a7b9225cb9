#pragma once
// The converter's command line: what it asks for, and the exit statuses.

#include <string>
#include <vector>

namespace convert {

constexpr int StatusFailed = 1;
constexpr int StatusUsage = 2;
constexpr int StatusNotAllPictures = 3;

enum class Form { Binary, Hex, Auto };

struct Settings {
    Form form = Form::Binary;
    std::string saveName = "Kamera";
    std::string directory;
    bool list = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool skipExisting = false;
    unsigned jobs = 0; // threads judging blocks; 0: one for each core
    std::vector<std::string> files;
};

// Reads the options and files into `settings`. Returns the exit status for
// a usage error (told on standard error), or -1 to go on; 0 after --help or
// --version (told on standard output).
int ParseOptions(int argc, char **argv, Settings &settings);

} // namespace convert
