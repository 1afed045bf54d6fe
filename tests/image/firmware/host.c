/* The host compiler's own program: a 64-bit ELF for the image readers. */
#include <stdio.h>

int answer = 42;

int main(void)
{
    printf("%d\n", answer);
    return 0;
}
