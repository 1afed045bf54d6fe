// Unloading the library closes its port, so a host that unloads it (LabVIEW
// does as its VIs close) doesn't leave the port held until it exits.
#include "api/connection.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved)
{
    // reserved is NULL for FreeLibrary; at process exit the system closes
    // the port itself, and other threads may be gone mid-call.
    if (reason == DLL_PROCESS_DETACH && reserved == NULL)
        CloseOnUnload();
    return TRUE;
}

#else

__attribute__((destructor)) static void CloseOnUnloadNow()
{
    CloseOnUnload();
}

#endif
