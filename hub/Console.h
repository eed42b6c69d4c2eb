#pragma once

#include <QByteArray>
#include <functional>

// What a program run from a console or by a service manager meets, a file per platform.
namespace Console {

// Standard output takes UTF-8 lines.
void Prepare();
// Writes all of bytes to standard output at once.
void Write(const QByteArray &bytes);
// Runs stop on the event loop's thread when the program is asked to end (SIGTERM or SIGINT;
// Ctrl+C, Ctrl+Break or the console closing on Windows). Asked again, the program ends at once.
void OnStop(std::function<void()> stop);
// The program has done what the stop asked.
void Stopped();

} // namespace Console
