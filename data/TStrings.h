#pragma once

#include <QStringList>

#include <functional>

// An ordered list of text lines that tells its owner when it changes (a query's SQL text).
class TStrings
{
public:
    void Clear() { m_lines.clear(); changed(); }
    void Add(const QString& line) { m_lines.append(line); changed(); }
    void Assign(const QStringList& lines) { m_lines = lines; changed(); }
    void SetText(const QString& text);
    // Every line followed by a line break, as the text of a list of lines is written.
    QString Text() const;
    int Count() const { return int(m_lines.size()); }
    const QString& operator[](int i) const { return m_lines.at(i); }
    const QStringList& Lines() const { return m_lines; }

    std::function<void()> OnChange;

private:
    void changed()
    {
        if (OnChange)
            OnChange();
    }
    QStringList m_lines;
};
