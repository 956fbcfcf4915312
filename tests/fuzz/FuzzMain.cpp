// A libFuzzer program around one of the fuzz targets, chosen when it is built.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    QUORVIL_FUZZ_TARGET(AData, ASize);
    return 0;
}
