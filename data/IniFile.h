#pragma once

#include <QHash>
#include <QString>

// The settings file's text as its writer meant it. QSettings would decode a value that begins with
// "@" ("@@x", "@String(x)", "@Variant(...)") and split one with a comma into a list, which changes
// a password on its way in; here every value is one text, read exactly as written.
//
// The format is QSettings' INI as people write it by hand and as ConnectionSettings::Save() writes
// it: "[section]" lines, "key=value" lines (both trimmed; keys are case-sensitive), lines that begin
// with ";" or "#" are comments. A value may be written in double quotes, where any character
// stands for itself except \" and \\; outside quotes, outer blanks are dropped and ";" starts a
// comment. The escapes QSettings writes (\\, \", \t, \n, \r, \a, \b, \f, \v, \?, \', \xHHHH and
// octal \ooo) are read in and out of quotes; any other backslash is kept as it is, so a Windows
// path such as C:\certs\ca.pem keeps its backslashes.
class IniFile
{
public:
    // False, with the reason (and the line) in `error`, when the file cannot be read or a value
    // is malformed.
    bool read(const QString& path, QString* error);
    // Parses text already read; the same rules and result as read().
    bool parse(const QByteArray& text, QString* error);

    bool contains(const QString& section, const QString& key) const;
    // The value; empty when the key is absent (contains() tells the two apart).
    QString value(const QString& section, const QString& key) const;

private:
    QHash<QString, QString> m_values; // by "section" + '\n' + "key"
};
