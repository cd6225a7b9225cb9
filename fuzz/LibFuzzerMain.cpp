// libFuzzer's entry, handing each input to the target's FuzzOne().
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return FuzzOne(data, size);
}
