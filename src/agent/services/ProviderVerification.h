#pragma once

#include <QMetaType>
#include <QString>

namespace qn {

// The outcome of one provider key check. Two values are equal when they are the same
// case with equal texts.
class ProviderVerification {
public:
    enum class Kind { verified, failed, verifying };

    // The provider accepted the key; `via` is the provider id of the request.
    static ProviderVerification verified(QString via) { return {Kind::verified, std::move(via)}; }
    // The check did not succeed; `reason` is a short text to show beside the provider.
    static ProviderVerification failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    // A check is under way (stored by callers while they wait; never a check's result).
    static ProviderVerification verifying() { return {Kind::verifying, QString()}; }

    // A default value is `verifying`.
    ProviderVerification() = default;

    Kind kind() const noexcept { return kind_; }
    bool isVerified() const noexcept { return kind_ == Kind::verified; }
    bool isFailed() const noexcept { return kind_ == Kind::failed; }
    // The provider id of `verified`; empty otherwise.
    QString via() const { return kind_ == Kind::verified ? text_ : QString(); }
    // The reason of `failed`; empty otherwise.
    QString reason() const { return kind_ == Kind::failed ? text_ : QString(); }

    friend bool operator==(const ProviderVerification&, const ProviderVerification&) = default;

private:
    ProviderVerification(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_ = Kind::verifying;
    QString text_;
};

}  // namespace qn

Q_DECLARE_METATYPE(qn::ProviderVerification)
