// What a thread keeps from one expansion for the next: memory that would
// otherwise go back to the system and be faulted in again.
#pragma once

namespace kem {

// The thread's `Spare`: plain data (a `closed` flag among it), so that it
// outlives every object of the thread that may still hand it something, a
// static one included. When the thread ends, `release()` frees what it
// holds and it is closed: what comes to it then is to be freed at once.
template <class Spare>
Spare& thread_spare() {
    static thread_local Spare spare{};
    struct Reaper {
        ~Reaper() {
            spare.release();
            spare.closed = true;
        }
    };
    // Made, and its end registered, on the thread's first call.
    static thread_local Reaper reaper;
    (void)reaper;
    return spare;
}

}  // namespace kem
