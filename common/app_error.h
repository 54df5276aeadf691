#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure that reaches the user in the error box; its message is shown as is.
class AppError : public std::exception
{
public:
    explicit AppError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toStdString())
    {
    }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Ends a handler without any box, e.g. when the program quits during a fetch.
class SilentAbort : public std::exception
{
public:
    const char* what() const noexcept override { return "aborted"; }
};
