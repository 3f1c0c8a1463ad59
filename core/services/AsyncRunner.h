// Runs the synchronous body of a service operation on a thread of its own. Session gate
// waits have no limit, so the bodies must never share a small fixed pool.
#pragma once

#include <future>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "native/CoreErrors.h"

namespace VeyraKeyManager::Core::Services {

class AsyncRunner {
public:
    AsyncRunner() = delete;

    // The future completes with the body's result or its failure. A token that is
    // already cancelled when the thread starts completes it with FidoOperationCancelled
    // without running the body.
    template <typename Body>
    static std::future<std::invoke_result_t<Body&>> Run(std::stop_token token, Body body) {
        return std::async(std::launch::async, [token = std::move(token), body = std::move(body)]() mutable {
            if (token.stop_requested()) throw Native::FidoOperationCancelled();
            return body();
        });
    }
};

}  // namespace VeyraKeyManager::Core::Services
