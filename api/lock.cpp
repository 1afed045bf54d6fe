#include "api/lock.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {
SRWLOCK callLock = SRWLOCK_INIT;
}

void LockCalls()
{
    AcquireSRWLockExclusive(&callLock);
}

void UnlockCalls()
{
    ReleaseSRWLockExclusive(&callLock);
}

bool TryLockCalls()
{
    return TryAcquireSRWLockExclusive(&callLock) != 0;
}

#else
#include <pthread.h>

namespace {
pthread_mutex_t callLock = PTHREAD_MUTEX_INITIALIZER;
}

void LockCalls()
{
    pthread_mutex_lock(&callLock);
}

void UnlockCalls()
{
    pthread_mutex_unlock(&callLock);
}

bool TryLockCalls()
{
    return pthread_mutex_trylock(&callLock) == 0;
}

#endif
