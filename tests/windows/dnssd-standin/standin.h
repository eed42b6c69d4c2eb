#pragma once

// The test's side of the DNS-SD stand-in (standin.cpp): what makes it answer, and what it saw.
#include <windows.h>

#ifdef DNSSD_STANDIN_BUILD
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __declspec(dllimport)
#endif

// Forgets the calls seen, the servers, taken names and failures; answers held are sent.
STANDIN_API void WINAPI StandinReset();
// The calls seen since the reset, one a line: "register <name> host <host> port <port>",
// "deregister <name>", "browse <query>", "browse-cancel", "resolve <name>", "resolve-cancel
// <name>"; "refused ..." for a request out of the documented form, "bad free" for a free of what
// the stand-in did not hand over. Returns the length; writes at most size characters.
STANDIN_API int WINAPI StandinCalls(wchar_t *buffer, int size);
// A registration of this full instance name completes with the status (say, name taken).
STANDIN_API void WINAPI StandinTakeName(const wchar_t *name, DWORD status);
// Registrations and browses fail at once with the status (0: they work).
STANDIN_API void WINAPI StandinFailAtOnce(DWORD status);
// A server appears: the running browse gets its PTR record, a resolve of it gets the address.
STANDIN_API void WINAPI StandinAnnounce(const wchar_t *name, const char *ipv4, WORD port);
// A server leaves: the running browse gets its goodbye (a PTR record with TTL 0).
STANDIN_API void WINAPI StandinGoodbye(const wchar_t *name);
// A PTR record of this name for the browse cancelled last, as if it had been on its way.
STANDIN_API void WINAPI StandinLateBrowse(const wchar_t *name);
// While on, the answers to registrations and resolves wait; when off, they are sent, those of
// cancelled requests too (answers already on their way when the cancel came).
STANDIN_API void WINAPI StandinHold(BOOL on);
// Records and instances handed over and not freed yet.
STANDIN_API int WINAPI StandinOutstanding();
// Answers queued or being delivered by the stand-in's thread.
STANDIN_API int WINAPI StandinBusy();
