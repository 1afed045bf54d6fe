/* Variables of every kind the type reader knows, with values set at build
 * time so the tests can decode the image's own bytes. */
#include <stdbool.h>
#include <stdint.h>

enum mode { MODE_IDLE, MODE_RUNNING, MODE_FAULT = 7 };
enum level { LEVEL_LOW = -2, LEVEL_HIGH = 2 };

typedef volatile const uint16_t reg16;

struct pair {
    int16_t a;
    uint16_t b;
};

struct sensor {
    uint8_t id;
    struct pair current;
    float scale;
};

struct config {
    enum mode mode;
    float gain;
    unsigned ready : 1;
    unsigned channel : 3;
    signed offset : 5;
    unsigned : 0;
    bool enabled;
    char name[12];
    union {
        uint32_t raw;
        uint8_t bytes[4];
    };
    enum level level;
};

struct config config = {MODE_RUNNING, 1.5f, 1, 5, -3, true, "motor", {0x11223344u}, LEVEL_LOW};
struct sensor sensors[4] = {
    {1, {-100, 200}, 0.5f}, {2, {-7, 8}, 2.0f}, {3, {30, 40}, -1.0f}, {4, {-1, 65535}, 0.25f}};
int8_t s8 = -8;
int16_t s16 = -1600;
int32_t s32 = -320000;
int64_t s64 = -6400000000LL;
uint8_t u8 = 200;
uint16_t u16 = 60000;
uint32_t u32 = 4000000000u;
uint64_t u64 = 18000000000000000000ull;
double ratio = 0.1;
bool flag = true;
reg16 status = 0x1234;
struct sensor *selected = &sensors[2];
void (*handler)(void);
uint16_t grid[2][3] = {{1, 2, 3}, {4, 5, 6}};
static uint32_t hidden = 77;

uint32_t tick(void)
{
    static uint32_t calls = 3;
    uint32_t local = calls + hidden;
    return ++calls + local;
}

void Reset_Handler(void)
{
    for (;;)
        tick();
}
