#pragma once
// The whole text in memory through the block writer, for the tests, the
// fuzzer and the benchmarks: the form the programs' streaming conversion is
// checked against.

#include "decode/files/PictureFiles.h"

#include <string>
#include <string_view>

namespace decode {

struct ConvertOptions {
    bool binary = true; // payload taken as raw bytes, not hex
    std::string saveName = "Kamera";
    std::string directory; // where the pictures go; empty: current
};

// Writes one picture file per complete block through the block writer
// (BlockWriter.h), in the order of the blocks, each named afresh at its end
// marker. A failing write ends the scan with its error; pictures written
// before it stay. The whole text in memory, no journal: the form the tests
// and the fuzzer check the programs' streaming conversion against.
void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display);

} // namespace decode
