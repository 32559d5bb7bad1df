// One libFuzzer program per entry point; PL_FUZZ_ENTRY names it.
#include "fuzztargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzz::PL_FUZZ_ENTRY(data, size);
}
