#include "api/result.h"

#include "api/message.h"
#include "api/uartmem.h"

namespace {

// Per process, like the line: both are read under the call lock.
std::int32_t lastResult = UARTMEM_OK;
std::int32_t lastOsError = 0;

} // namespace

void BeginCall()
{
    ClearMessage();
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
    return ReportMessage("%s", line);
}

std::int32_t LastResult(std::int32_t *osError)
{
    if (osError != nullptr)
        *osError = lastOsError;
    return lastResult;
}
