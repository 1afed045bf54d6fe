// GetVersion, kept apart from <windows.h>, whose GetVersion shares its name.
#include "api/uartmem.h"
#include "uartmem_version.h"

extern "C" UARTMEM_API const char *UARTMEM_CALL GetVersion(void)
{
    return UARTMEM_VERSION;
}
