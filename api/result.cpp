#include "api/result.h"

#include "api/uartmem.h"
#include "serial/uart.h"

namespace {

// Per process, like the line: both are read under the call lock.
std::int32_t lastResult = UARTMEM_OK;
std::int32_t lastOsError = 0;

} // namespace

void BeginCall()
{
    UartClearMessage();
    SetResult(UARTMEM_OK);
}

void SetResult(std::int32_t result, std::int32_t osError)
{
    lastResult = result;
    lastOsError = osError;
}

std::int32_t CallFailed(std::int32_t result, const char *line)
{
    SetResult(result);
    return UartReport("%s", line);
}

std::int32_t LastResult(std::int32_t *osError)
{
    if (osError != NULL)
        *osError = lastOsError;
    return lastResult;
}
