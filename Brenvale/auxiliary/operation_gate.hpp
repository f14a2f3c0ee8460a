#pragma once

// A first-come, first-served gate for operations that must not overlap on one object while each of them
// blocks for a long time (model calls): a caller that finds it held waits in a queue, and the holder hands it
// to the first waiter directly when it lets go.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>

namespace tessary::brenvale {

class OperationGate {
public:
    OperationGate() = default;
    OperationGate(const OperationGate&) = delete;
    OperationGate& operator=(const OperationGate&) = delete;

    // Takes the gate, waiting behind every earlier caller. False when `stop` was requested before the turn came:
    // that caller leaves the queue and nobody else is affected (the holder keeps the gate, the others their
    // places).
    [[nodiscard]] bool acquire(std::stop_token stop);
    // Hands the gate to the first waiter, or frees it when none waits. Only the holder calls it.
    void release();
    // Callers waiting now (not the holder).
    [[nodiscard]] std::size_t waiting() const;

private:
    struct Waiter {
        bool granted = false;
    };
    mutable std::mutex m_mutex;  // guards m_held, m_waiters and every waiter's `granted`
    std::condition_variable_any m_turn;
    bool m_held = false;
    std::deque<Waiter*> m_waiters;  // each lives on its caller's stack while it waits
};

// Holds a gate taken by `acquire` until it ends.
class OperationGateHold {
public:
    explicit OperationGateHold(OperationGate& gate) : m_gate(gate) {}
    OperationGateHold(const OperationGateHold&) = delete;
    OperationGateHold& operator=(const OperationGateHold&) = delete;
    ~OperationGateHold() { m_gate.release(); }

private:
    OperationGate& m_gate;
};

}  // namespace tessary::brenvale
