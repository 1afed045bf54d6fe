// Fuzzes the Intel HEX reader; see image_checks.h for what is checked.
#include "image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::CheckImage(image::ReadIhex(data, size), size);
    return 0;
}
