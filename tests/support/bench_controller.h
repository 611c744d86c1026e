// A controller for the page benchmarks: it hands out one study and ignores
// every change, so a measurement times the page alone.  Header-only, since
// the benchmarks build without the test libraries.
#pragma once

#include "hzn/ui/host.h"

#include <utility>

namespace hzn::testkit {

class BenchController : public ui::Controller {
public:
    explicit BenchController(model::Ptr<model::Study> s) : study_(std::move(s)) {}
    model::Ptr<model::Study> study() const override { return study_; }
    QString path() const override { return {}; }
    bool read_only() const override { return false; }
    QString session_id() const override { return {}; }
    void set_session_id(const QString&) override {}
    void touch() override {}
    void structural() override {}
    void revert(const std::string&) override {}
    void undo() override {}
    void redo() override {}
    bool can_undo() const override { return false; }
    bool can_redo() const override { return false; }
    void save(const QString&) override {}
    bool modified() const override { return false; }

private:
    model::Ptr<model::Study> study_;
};

}  // namespace hzn::testkit
