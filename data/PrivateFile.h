#pragma once

#include <QString>

class QFileDevice;

// A file that holds a secret (the settings file with the database password): readable by its
// owner only (on Windows also by the system and the Administrators, who can read every file).
class PrivateFile
{
public:
    // Whether anyone else may read the file; true also when that cannot be told.
    static bool readableByOthers(const QString& file);
    // What the operator runs to make the file private, for the message that refuses it.
    static QString fixCommand(const QString& file);
    // Creates an empty file of that name, private to the user from its first moment: it takes no
    // access from its folder. False, with the reason in `error`, when it cannot (also when the
    // name is taken: an existing file is never opened).
    static bool createNew(const QString& path, QString* error);
    // Makes an open file, still empty, private to its owner before the secret goes in.
    // Raises Exception with the reason.
    static void restrict(QFileDevice& file);
    // Puts what was written on the disk; false when that failed, with the reason in `error`.
    static bool sync(QFileDevice& file, QString* error);
};
