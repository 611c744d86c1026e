#pragma once
// The program's clock (hzn::model::now) set to a day and time of the test's
// choosing for the life of a scope; the system's clock again afterwards.
#include "hzn/model.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace hzn::testkit {

class ClockAt {
public:
    explicit ClockAt(const QDate& day, const QTime& at = QTime(10, 0)) { set(day, at); }
    ~ClockAt() { model::set_now(QDateTime()); }
    ClockAt(const ClockAt&) = delete;
    ClockAt& operator=(const ClockAt&) = delete;
    // Local time `at` on `day`, running on from now.
    void set(const QDate& day, const QTime& at = QTime(10, 0)) { model::set_now(QDateTime(day, at)); }
};

}  // namespace hzn::testkit
