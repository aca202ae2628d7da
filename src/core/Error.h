#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace qn {

// Base of every error the program throws on purpose. `what()` and `message()` carry
// a text fit to show a user; it never contains a key, token or other secret.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// The text of an exception fit to show a user: qn::Error's message, else what().
QString errorText(const std::exception& e);

// The same for a captured exception; `unknown` for an empty pointer or one that holds
// no std::exception.
QString errorText(const std::exception_ptr& error, const QString& unknown);

}  // namespace qn
