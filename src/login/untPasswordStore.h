// The desktop's credential store (through QtKeychain), used synchronously: each
// call waits in a local event loop, for a bounded time, so that a store that
// does not answer cannot stop the program.
#pragma once

#include <QString>
#include <optional>

// Whether the desktop has a credential store that answers. A build without
// QtKeychain has none.
bool PasswordStoreAvailable();

// The stored password for AKey; nothing when there is no entry or no store.
std::optional<QString> ReadStoredPassword(const QString& AKey);
// False when the password could not be stored.
bool WriteStoredPassword(const QString& AKey, const QString& APassword);
// Removes the entry; true when it is gone (or was never there).
bool DeleteStoredPassword(const QString& AKey);
