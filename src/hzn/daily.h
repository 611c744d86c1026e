#pragma once
// Daily working copies: how a study is continued from day to day.
#include "hzn/model.h"

#include <QString>
#include <QStringList>

namespace hzn::daily {

// The mode keys in menu order: "ask", "always", "never".
const QStringList& modes();

// The study's mode: the text the host's set_daily_mode stored under the
// sheet setting "daily_mode" when it is one of modes(); else "always" when the
// study's config.daily_mode flag is set, otherwise "ask".
QString mode(const model::Study& study);

}  // namespace hzn::daily
