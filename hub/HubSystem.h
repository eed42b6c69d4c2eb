#pragma once

#include <QByteArray>
#include <functional>

// What the hub needs of its system, run from a console or by a service manager: a file per
// platform.
namespace HubSystem {

// Standard output takes UTF-8 lines.
void Prepare();
// Memory freed after a flood goes back to the system.
void GiveBackFreedMemory();
// Writes all of bytes to standard output at once.
void Write(const QByteArray &bytes);
// Runs stop on the event loop's thread when the program is asked to end (SIGTERM or SIGINT;
// Ctrl+C, Ctrl+Break or the console closing on Windows). Asked again, the program ends at once.
void OnStop(std::function<void()> stop);
// The program has done what the stop asked.
void Stopped();

} // namespace HubSystem
