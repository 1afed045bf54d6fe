// What the last call that acts came to, for GetLastResult: every such call
// starts with BeginCall and fails through CallFailed.
#ifndef UARTMEM_API_RESULT_H
#define UARTMEM_API_RESULT_H

#include <cstdint>

// Clears the last line and leaves UARTMEM_OK until the call says otherwise.
void BeginCall();
// The call came to result; osError is the number its line carries (0: none).
void SetResult(std::int32_t result, std::int32_t osError = 0);
// Sets result and prints line (no number in it). Gives -1.
std::int32_t CallFailed(std::int32_t result, const char *line);
// The last result and its number, under the caller's lock.
std::int32_t LastResult(std::int32_t *osError);

#endif
