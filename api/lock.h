// The one lock every exported call holds from start to end, so that calls
// from several threads each make their exchange whole. It needs no set-up
// and no heap.
#ifndef UARTMEM_API_LOCK_H
#define UARTMEM_API_LOCK_H

void LockCalls();
void UnlockCalls();
// Takes the lock only if no call holds it.
bool TryLockCalls();

#endif
