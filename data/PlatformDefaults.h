#pragma once

#include <QString>

// What differs between the systems the program runs on, as far as its settings go.
class PlatformDefaults
{
public:
    // The client library a settings file without `library` loads: MariaDB Connector/C 3.
    static QString clientLibrary();
    // The folder of tarvelo.ini when TARVELO_CONFIG names none.
    static QString settingsFolder();
    // Whether `socket` can name a local server's Unix socket.
    static bool unixSockets();
};
