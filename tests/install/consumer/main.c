/* Writes a word, reads it back, prints it: consumer PORT */
#include <uartmem.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    uint32_t value = 0;
    int ok;
    if (argc != 2 || OpenConnection(NULL, argv[1]) != 0)
        return 1;
    ok = WriteMemory(0x100, 0x600DF00D) == 0 && ReadMemory(0x100, &value) == 0;
    CloseConnection();
    printf("0x%08x\n", (unsigned)value);
    return ok ? 0 : 1;
}
