/* misbehaving_filter.c -- the real filter (its path built in), with a fault
 * that a value can trigger: a text or value of exactly "qadump-test: crash" makes it die of
 * a segmentation fault, "qadump-test: hang" makes it sleep for ever, and "qadump-test: hog"
 * makes it take memory until there is none (and then crash on the null pointer, as careless
 * code does).  It identifies itself as the real filter does, since it is that filter; so the
 * host cannot tell it from a sound one until it reads the value. */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qafilter.h"

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static FylGetInfoRoutine g_get_info;
static FylGetRtnsRoutine g_get_rtns;
static FylSetSoRtnRoutine g_set_so_rtn;
/* The host's routines, the same for every document (they tell documents apart by the
 * user values), so one of each is kept. */
static _Atomic(EmitValueRoutine) g_host_value;
static _Atomic(EmitTextRoutine) g_host_text;
static _Atomic(EmitTextRoutine) g_host_text_more;

static void Load(void) {
    void* real = dlopen(QADUMP_REAL_FILTER, RTLD_NOW | RTLD_LOCAL);
    if (real == NULL) return;
    g_get_info = (FylGetInfoRoutine)dlsym(real, "FylGetInfo");
    g_get_rtns = (FylGetRtnsRoutine)dlsym(real, "FylGetRtns");
}

static void Misbehave(const char* text, size_t length) {
    static const char kPrefix[] = "qadump-test: ";
    const size_t prefix = sizeof kPrefix - 1;
    if (text == NULL || length <= prefix || memcmp(text, kPrefix, prefix) != 0) return;
    const char* what = text + prefix;
    const size_t size = length - prefix;
    if (size == 5 && memcmp(what, "crash", 5) == 0) {
        signal(SIGSEGV, SIG_DFL); /* a sanitizer's handler would turn it into an exit */
        raise(SIGSEGV);
    } else if (size == 4 && memcmp(what, "hang", 4) == 0) {
        for (;;) sleep(1);
    } else if (size == 3 && memcmp(what, "hog", 3) == 0) {
        for (;;) {
            char* block = malloc(1u << 20);
            if (block == NULL) {
                signal(SIGSEGV, SIG_DFL);
                raise(SIGSEGV);
            }
            memset(block, 1, 1u << 20);
        }
    }
}

static int32_t OnValue(const char* text, uint32_t user1, uint32_t user2) {
    if (text != NULL) Misbehave(text, strlen(text));
    return g_host_value(text, user1, user2);
}

static int32_t OnText(const char* text, uint32_t length, uint32_t more, uint32_t user1,
                      uint32_t user2) {
    Misbehave(text, length);
    return g_host_text(text, length, more, user1, user2);
}

static int32_t OnTextMore(const char* text, uint32_t length, uint32_t more, uint32_t user1,
                          uint32_t user2) {
    return g_host_text_more(text, length, more, user1, user2);
}

static void SetSoRtn(int16_t index, FylRoutine routine, Proc* proc) {
    if (routine != NULL && index == QAFILTER_SLOT_EMIT_VALUE) {
        g_host_value = (EmitValueRoutine)routine;
        routine = (FylRoutine)&OnValue;
    } else if (routine != NULL && index == QAFILTER_SLOT_EMIT_TEXT) {
        g_host_text = (EmitTextRoutine)routine;
        routine = (FylRoutine)&OnText;
    } else if (routine != NULL && index == QAFILTER_SLOT_EMIT_TEXT_MORE) {
        g_host_text_more = (EmitTextRoutine)routine;
        routine = (FylRoutine)&OnTextMore;
    }
    g_set_so_rtn(index, routine, proc);
}

int32_t FylGetInfo(void* infoOut, uint16_t item) {
    pthread_once(&g_once, Load);
    return g_get_info != NULL ? g_get_info(infoOut, item) : 0;
}

void FylGetRtns(FylRoutine* table, uint16_t count) {
    pthread_once(&g_once, Load);
    if (g_get_rtns == NULL) {
        for (uint16_t i = 0; i < count; ++i) table[i] = NULL;
        return;
    }
    g_get_rtns(table, count);
    if (count > QAFILTER_RTN_SET_SO_RTN) {
        g_set_so_rtn = (FylSetSoRtnRoutine)table[QAFILTER_RTN_SET_SO_RTN];
        table[QAFILTER_RTN_SET_SO_RTN] = (FylRoutine)&SetSoRtn;
    }
}
