#pragma once

#include <QString>

// What differs between the systems the program runs on: the settings' defaults and the operator's
// account.
class PlatformDefaults
{
public:
    // The client library a settings file without `library` loads: MariaDB Connector/C 3.
    static QString clientLibrary();
    // The folder of tarvelo.ini when TARVELO_CONFIG names none.
    static QString settingsFolder();
    // Whether `socket` can name a local server's Unix socket.
    static bool unixSockets();
    // The operator's account on this machine, as a change's audit row records it; empty when the
    // system does not tell.
    static QString systemUser();
};
