// Closing the port as the library is unloaded.
#ifndef UARTMEM_API_CONNECTION_H
#define UARTMEM_API_CONNECTION_H

// Closes the port unless a call is in flight (a host that unloads the
// library in the middle of a call has broken off that call, not this one).
void CloseOnUnload();

#endif
