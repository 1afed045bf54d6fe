// GetVersion, kept apart from <windows.h>, whose GetVersion shares its name.
#include "api/uartmem.h"

#ifndef UARTMEM_VERSION
#  error "UARTMEM_VERSION comes from the project's version in CMake"
#endif

extern "C" UARTMEM_API const char *UARTMEM_CALL GetVersion(void)
{
    return UARTMEM_VERSION;
}
