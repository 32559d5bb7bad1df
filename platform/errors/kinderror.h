#pragma once
// A failure with a kind name ("EOleException", "EDatabaseError", "EConvertError", ...) and a
// text, as every layer reports them; the kind name is what the error reports show.
#include <QString>
#include <exception>

class KindError : public std::exception {
public:
    KindError(QString kind, QString text)
        : m_kind(std::move(kind)), m_text(std::move(text)), m_what(m_text.toUtf8()) {}
    const QString &kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }
private:
    QString m_kind;
    QString m_text;
    QByteArray m_what;
};
