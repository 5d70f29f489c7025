/* impostor_filter.c -- a library with the filter's entry names that
 * identifies itself as something else: its save size is 8, not 16. */
#include <stdint.h>
#include <string.h>

int32_t FylGetInfo(void* infoOut, uint16_t item) {
    uint16_t value = item == 1 ? 8 : 0;
    if (item < 1 || item > 13) return 0;
    memcpy(infoOut, &value, sizeof value);
    return 1;
}

void FylGetRtns(void (**table)(void), uint16_t count) {
    for (uint16_t i = 0; i < count && i < 22; ++i) table[i] = 0;
}
