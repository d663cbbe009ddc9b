#pragma once

#include <QHash>
#include <QString>

// The settings file's text as its writer meant it. QSettings would decode a value that begins with
// "@" ("@@x", "@String(x)", "@Variant(...)") and split one with a comma into a list, which changes
// a password on its way in; here every value is one text, read exactly as written.
//
// The format is QSettings' INI as people write it by hand and as ConnectionSettings::Save() writes
// it: "[section]" lines, "key=value" lines (both trimmed), lines that begin with ";" or "#" are
// comments; UTF-8, with or without a byte-order mark, lines ended by LF or CRLF. Section and key
// names are compared without regard to case on every system, as Windows compares them, so a file
// written on one system reads the same on the other. A value may be written in double quotes,
// which keep its outer blanks and a ";"; outside quotes, outer blanks are dropped and ";" starts
// a comment. In and out of quotes, only \", \\, \t, \n and \xHHHH are escapes (those QSettings
// writes for the characters a setting can hold); any other backslash is kept as it is, so a
// Windows path such as C:\Users\ana\ca.pem and a password such as Ab\1cd\rx read as written.
class IniFile
{
public:
    // False, with the reason (and the line) in `error`, when the file cannot be read, a value is
    // malformed, or one key is written twice in spellings that differ only in case.
    bool read(const QString& path, QString* error);
    // Parses text already read; the same rules and result as read().
    bool parse(const QByteArray& text, QString* error);

    bool contains(const QString& section, const QString& key) const;
    // The value; empty when the key is absent (contains() tells the two apart).
    QString value(const QString& section, const QString& key) const;

private:
    struct Entry
    {
        QString value;
        QString name; // "[section] key" as written, for the message about a second spelling
        int line = 0;
    };
    QHash<QString, Entry> m_values; // by the case-folded "section" + '\n' + "key"
};
