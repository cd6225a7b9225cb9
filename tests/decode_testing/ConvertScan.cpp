/*
 * Hands each block the scan finds to one shared writer, then to the display step.
 */
#include "ConvertScan.h"

#include "decode/files/BlockWriter.h"
#include "decode/scan/BlockScan.h"

namespace decode {

void ConvertScan(std::string_view recording, const ConvertOptions &options, const DisplayStep &display)
{
    BlockWriterOptions o;
    o.directory = options.directory;
    o.saveName = options.saveName;
    // Must agree with the scan mode chosen below from the same flag.
    o.takenAs = options.binary ? TakenAs::Raw : TakenAs::Hex;
    BlockWriter writer(o);
    ScanBlocks(recording, options.binary ? ScanMode::ConvertBinary : ScanMode::ConvertHex, [&](std::string_view bytes) {
        const WrittenBlock block = writer.Write(bytes, {}, {});
        // Comes after the write, so a write that throws displays nothing.
        if (display)
            display(block.fileName, bytes);
        return true;
    });
}

} // namespace decode
