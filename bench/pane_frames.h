// Opening a pane in a benchmark's harness: frames until its model has read what it shows, then
// the frames that settle it.
#pragma once

#include <chrono>
#include <thread>

#include "vyrn_ui/testing/harness.h"

namespace bench_pane {

// Frames `h` until `read()` holds (the model's reads run on workers: a short sleep between
// frames leaves them the processor), then settles it. The frames run, the settling ones too.
template <class Read>
int frame_until_read(vyrn_ui::testing::Harness& h, Read read) {
    int frames = 0;
    while (!read()) {
        h.frame();
        ++frames;
        if (!read()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return frames + h.settle();
}

}  // namespace bench_pane
