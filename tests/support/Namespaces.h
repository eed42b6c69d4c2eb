#pragma once

#include <QByteArray>
#include <QString>

// The first steps of a test that makes its own LAN: mount and network namespaces of the process's
// own (needs root), with mounts that stay private to it. False, and why, where they cannot be made.
bool EnterPrivateNamespaces(QString *why, const char *needs = "private namespaces");

// Writes a whole file anew; false on any failure.
bool WriteWholeFile(const QString &path, const QByteArray &text);

// Writes text to path and mounts it over target (a file under /etc), for this namespace only.
bool BindFileOver(const QString &path, const QByteArray &text, const char *target);
