#pragma once
// The command-line options the stream benchmarks share: the payload form
// and the piece size.

#include "decode/scan/Stream.h"

#include <cstdlib>
#include <string_view>

namespace bench {

// Takes argv[i] (and its value, moving i on) when it is one of --hex,
// --binary, --auto, --piece N; false for anything else.
inline bool StreamOption(int argc, char **argv, int &i, decode::StreamOptions &options)
{
    const std::string_view arg = argv[i];
    if (arg == "--hex")
        options.form = decode::PayloadForm::Hex;
    else if (arg == "--binary")
        options.form = decode::PayloadForm::Binary;
    else if (arg == "--auto")
        options.form = decode::PayloadForm::Auto;
    else if (arg == "--piece" && i + 1 < argc)
        options.pieceSize = std::size_t(std::atoll(argv[++i]));
    else
        return false;
    return true;
}

} // namespace bench
