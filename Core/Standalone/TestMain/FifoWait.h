// A bounded run of a call that must not wait in an open of a FIFO for a writer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

// Runs call on a thread of its own and waits at most 30 seconds for it. A call still
// running then waits in an open of the FIFO at fifo (the fault the caller looks for): it is
// released by writers of the FIFO, so that the test fails instead of hanging. True when
// the call ended within the bound.
inline bool EndsWithoutAFifoWriter(const std::string& fifo, const std::function<void()>& call) {
    std::promise<void> answer;
    std::future<void> answered = answer.get_future();
    std::thread caller([&] {
        call();
        answer.set_value();
    });
    const bool done = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    while (!done && answered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    caller.join();
    return done;
}
