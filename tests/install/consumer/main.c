/* Writes a word, reads it back, prints it, the library's version and the
 * read's result: consumer PORT */
#include <uartmem.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    uint32_t value = 0;
    int ok;
    int32_t result;
    if (argc != 2 || OpenConnection(NULL, argv[1]) != 0)
        return 1;
    ok = WriteMemory(0x100, 0x600DF00D) == 0 && ReadMemory(0x100, &value) == 0;
    result = GetLastResult(NULL);
    CloseConnection();
    printf("0x%08x %s %d\n", (unsigned)value, GetVersion(), (int)result);
    return ok && result == UARTMEM_OK ? 0 : 1;
}
