#pragma once

#include "TZQuery.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// What a lookup list remembers between two showings: search text, sort and position.
// It belongs to the calling window, not to the dialog, so it can outlive the dialog; it is
// found again among the caller's children by its component name. Never shown.
class TConsulta : public QObject
{
    Q_OBJECT
public:
    explicit TConsulta(QObject* AOwner);

    // The sort field as handed to the query: the field name in single quotes, quotes inside doubled.
    const QString& Campo() const { return fCampo; }
    void SetCampo(const QString& value) { fCampo = value; }
    TSortType Ordem() const { return fOrdem; }
    void SetOrdem(TSortType value) { fOrdem = value; }
    const QString& Texto() const { return fTexto; }
    void SetTexto(const QString& value) { fTexto = value; }
    // Bookmark of the current row at the last closing; empty when there was none.
    const QByteArray& Posicao() const { return fPosicao; }
    void SetPosicao(const QByteArray& value) { fPosicao = value; }

private:
    QString fCampo;
    TSortType fOrdem = stAscending;
    QString fTexto;
    QByteArray fPosicao;
};
