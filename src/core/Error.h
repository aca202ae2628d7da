#pragma once

#include <QString>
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

}  // namespace qn
