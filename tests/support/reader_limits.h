#pragma once
// The PDF reader's time limits lowered for one test, with the refusals it
// remembers forgotten and 8 readers asked at once whatever the machine's
// cores; at the end the limits, the number of readers and the installed
// reader are put back and the refusals forgotten again.
#include "hzn/drawing_render.h"

#include <utility>

namespace hzn::testkit {

struct ReaderLimits {
    std::pair<int, int> before = drawing_render::pdf_time_limits();
    ReaderLimits(int open_ms, int render_ms) {
        drawing_render::set_pdf_time_limits(open_ms, render_ms);
        drawing_render::_set_readers_at_once(AT_ONCE);
        drawing_render::_forget_refusals();
    }
    static constexpr int AT_ONCE = 8;
    ~ReaderLimits() {
        drawing_render::_set_pdf_reader(QString());
        drawing_render::_set_readers_at_once(0);
        drawing_render::set_pdf_time_limits(before.first, before.second);
        drawing_render::_forget_refusals();
    }
    ReaderLimits(const ReaderLimits&) = delete;
    ReaderLimits& operator=(const ReaderLimits&) = delete;
};

}  // namespace hzn::testkit
