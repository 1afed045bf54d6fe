// The calls that only ask (or set how lines are shown): they leave the last
// call's line and result as they are.
#include "api/lock.h"
#include "api/message.h"
#include "api/result.h"
#include "api/uartmem.h"

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL GetLastResult(std::int32_t *osError)
{
    LockCalls();
    const std::int32_t result = LastResult(osError);
    UnlockCalls();
    return result;
}

extern "C" UARTMEM_API const char *UARTMEM_CALL GetLastMessage(void)
{
    LockCalls();
    const char *line = LastMessage();
    UnlockCalls();
    return line;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL GetLastMessageCopy(char *buffer, std::int32_t size)
{
    LockCalls();
    const std::int32_t length = CopyMessage(buffer, size);
    UnlockCalls();
    return length;
}

extern "C" UARTMEM_API std::int32_t UARTMEM_CALL SetMessagesPrinted(std::int32_t on)
{
    LockCalls();
    const bool was = PrintMessages(on != 0);
    UnlockCalls();
    return was ? 1 : 0;
}
