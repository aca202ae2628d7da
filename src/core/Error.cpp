/*
 * Turns exceptions, direct or captured, into display text; the captured form ends in the direct
 * one.
 */
#include "core/Error.h"

namespace qn {

QString errorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Error*>(&e)) return own->message();
    return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr& error, const QString& unknown) {
    if (!error) return unknown;
    // A captured exception's type can only be examined by throwing it again and catching it.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return unknown;
    }
}

}  // namespace qn
