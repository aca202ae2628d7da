#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace qn::test {

// The error of type E that calling `f` throws; a test failure (and a rethrow) when it
// throws something else, and a test failure when it throws nothing.
template <typename E, typename F>
E thrownBy(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    throw std::runtime_error("no error");
}

}  // namespace qn::test
